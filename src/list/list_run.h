// Run control of korvel-list: the command line, reading each file (a recording is converted in
// memory as korvel converts it, nothing is written), and the report with its exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report.h"

namespace korvel {

extern const char* const LIST_USAGE;

struct ListOptions {
    bool json = false;
    uint32_t basic_program = 0;  // --basic N: 0 for none
    uint32_t hex_program = 0;    // --hex N: 0 for none
    std::vector<std::string> files;
    std::string error;  // not empty: the command line is not usable
    bool help = false;
    bool version = false;
};

ListOptions parse_list_arguments(const std::vector<std::string>& args);

// Reads and analyses one file: a WAV recording (by its "RIFF" or its .wav name) or a tape image.
FileReport read_list_file(const std::string& path);

// The whole run: what goes to standard output and to standard error, and the exit code (the
// highest of the files', 2 for a command line that is not usable).
int run_list(const std::vector<std::string>& args, std::string* out, std::string* err);

}  // namespace korvel
