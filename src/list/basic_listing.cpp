/*
 * Turns tokenized BASIC back into the text LIST prints. basic_listing cuts each line's text out of
 * the program's bytes and hands it to list_text, which walks it once and looks up keywords through
 * token_text. Two flags carried along that walk, for strings and for DATA, decide whether a byte
 * is copied as it is or expanded.
 */
#include "basic_listing.h"

namespace korvel {

namespace {

// Indexed by token minus FIRST_TOKEN, so the order is the encoding: 0x93 is entry 0x13, REM.
// Inserting an entry shifts every later keyword and parts the table from the constants below.
const char* const TOKENS[LAST_TOKEN - FIRST_TOKEN + 1] = {
    "END",     "FOR",    "RESET",  "SET",    "CLS",     "CMD",   "RANDOM", "NEXT",    // 80
    "DATA",    "INPUT",  "DIM",    "READ",   "LET",     "GOTO",  "RUN",    "IF",      // 88
    "RESTORE", "GOSUB",  "RETURN", "REM",    "STOP",    "ELSE",  "TRON",   "TROFF",   // 90
    "DEFSTR",  "DEFINT", "DEFSNG", "DEFDBL", "LINE",    "EDIT",  "ERROR",  "RESUME",  // 98
    "OUT",     "ON",     "OPEN",   "FIELD",  "GET",     "PUT",   "CLOSE",  "LOAD",    // A0
    "MERGE",   "NAME",   "KILL",   "LSET",   "RSET",    "SAVE",  "SYSTEM", "LPRINT",  // A8
    "DEF",     "POKE",   "PRINT",  "CONT",   "LIST",    "LLIST", "DELETE", "AUTO",    // B0
    "CLEAR",   "CLOAD",  "CSAVE",  "NEW",    "TAB(",    "TO",    "FN",     "USING",   // B8
    "VARPTR",  "USR",    "ERL",    "ERR",    "STRING$", "INSTR", "POINT",  "TIME$",   // C0
    "MEM",     "INKEY$", "THEN",   "NOT",    "STEP",    "+",     "-",      "*",       // C8
    "/",       "[",      "AND",    "OR",     ">",       "=",     "<",      "SGN",     // D0
    "INT",     "ABS",    "FRE",    "INP",    "POS",     "SQR",   "RND",    "LOG",     // D8
    "EXP",     "COS",    "SIN",    "TAN",    "ATN",     "PEEK",  "CVI",    "CVS",     // E0
    "CVD",     "EOF",    "LOC",    "LOF",    "MKI$",    "MKS$",  "MKD$",   "CINT",    // E8
    "CSNG",    "CDBL",   "FIX",    "LEN",    "STR$",    "VAL",   "ASC",    "CHR$",    // F0
    "LEFT$",   "RIGHT$", "MID$",   "'",                                               // F8
};

constexpr uint8_t TOKEN_DATA = 0x88;
constexpr uint8_t TOKEN_REM = 0x93;
constexpr uint8_t TOKEN_ELSE = 0x95;
constexpr uint8_t TOKEN_APOSTROPHE = 0xFB;

}  // namespace

const char* token_text(uint8_t token) {
    if (token < FIRST_TOKEN || token > LAST_TOKEN) return nullptr;
    return TOKENS[token - FIRST_TOKEN];
}

std::string list_text(const uint8_t* text, size_t length) {
    std::string out;
    bool in_string = false;
    bool in_data = false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        // In a string or in DATA a byte from 0x80 up is not a token. A colon within quotes does
        // not end DATA; an unquoted one does, and is itself still copied.
        if (in_string || in_data) {
            if (c == '"') in_string = !in_string;
            else if (c == ':' && in_data && !in_string) in_data = false;
            out += printable(c);
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += '"';
            continue;
        }
        // Tested before the REM case, which would copy the apostrophe token as a plain byte, {FB}.
        // The bytes 3A 93 FB 48 49 give 'HI.
        if (c == ':' && i + 2 < length && text[i + 1] == TOKEN_REM && text[i + 2] == TOKEN_APOSTROPHE) {
            out += '\'';
            for (size_t k = i + 3; k < length; ++k) out += printable(text[k]);
            break;
        }
        if (c == ':' && i + 1 < length && text[i + 1] == TOKEN_ELSE) continue;  // LIST drops it
        const char* keyword = token_text(c);
        if (!keyword) {
            out += printable(c);
            continue;
        }
        out += keyword;
        // The rest of the line is a remark, so bytes in the token range are not expanded there.
        if (c == TOKEN_REM || c == TOKEN_APOSTROPHE) {
            for (size_t k = i + 1; k < length; ++k) out += printable(text[k]);
            break;
        }
        if (c == TOKEN_DATA) in_data = true;
    }
    return out;
}

std::vector<std::string> basic_listing(const ProgramReport& program) {
    std::vector<std::string> lines;
    const std::vector<uint8_t>& b = program.data.bytes;
    for (const BasicLine& line : program.basic.lines) {
        // text_end is one past the last text byte, so the difference is the length.
        lines.push_back(std::to_string(line.number) + " " +
                        list_text(b.data() + line.text_begin, line.text_end - line.text_begin));
    }
    return lines;
}

}  // namespace korvel
