// BASIC programs as LIST shows them: the Level II / Model III token table, and each stored line
// turned back into text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../analysis/programs.h"

namespace korvel {

constexpr uint8_t FIRST_TOKEN = 0x80;
constexpr uint8_t LAST_TOKEN = 0xFB;

// The keyword of a token byte (0x80 to 0xFB); null for any other byte.
const char* token_text(uint8_t token);

// One line's stored text as LIST prints it: tokens expanded; strings, REM text and DATA up to the
// next colon as they are; ':REM' before the apostrophe token and the colon before ELSE dropped.
// A byte that is neither printable ASCII nor a token shows as {XX}.
std::string list_text(const uint8_t* text, size_t length);

// Every line of a BASIC program: "NUMBER TEXT". The lines read before any damage are listed.
std::vector<std::string> basic_listing(const ProgramReport& program);

}  // namespace korvel
