// The command line: the tail that start-up hands the entry function, and its parse into
// option words and names.
#pragma once

#include <string>
#include <vector>

namespace korvel {

// Tells whether a byte is the first byte of a double-byte character in the ANSI code page.
// Null means a single-byte code page (every byte stands for itself).
using LeadByteTest = bool (*)(unsigned char byte);

struct RunOptions {
    std::string input_name;
    std::string output_name;  // meaningful only when name_count >= 2
    int name_count = 0;       // 0 to 3; a third name only ends the parse
    bool debug_flag = false;  // the last option word decides
};

// What start-up hands the entry function: the full command line without the program's own name
// and without the blanks and control characters (codes 1 to 32) after it.
std::string command_tail(const std::string& full_line, LeadByteTest is_lead_byte = nullptr);

// Splits the tail into option words and up to three names. Never fails.
RunOptions parse_command_line(const std::string& tail);

// The same parse read to the end of the tail, past the third name: every name in order, and the
// debug flag as the last option word of the whole tail leaves it. For a command line that names
// several recordings.
std::vector<std::string> parse_every_name(const std::string& tail, bool* debug_flag);

// Rebuilds a tail from separate arguments, the way a console start-up would have handed it:
// arguments joined by single spaces, an argument that is empty, begins with a slash (an absolute
// path, so never an option word) or holds a space or a tab wrapped in double quotes, every other
// one as it is.
std::string tail_from_arguments(int argc, const char* const* argv);

}  // namespace korvel
