// Run control of korvel-list: the command line, reading each file (a recording is converted in
// memory as korvel converts it), the report with its exit code, and the files of --extract,
// each made new (an existing file is never opened for writing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report.h"
#include "../analysis/tape_scan.h"
#include "../shell/recording.h"

namespace korvel {

extern const char* const LIST_USAGE;

struct ListOptions {
    bool json = false;
    uint32_t listing_program = 0;  // --basic N: 0 for none
    uint32_t hex_program = 0;      // --hex N: 0 for none
    bool extract = false;          // --extract DIR: every program as files of its own in DIR
    std::string extract_dir;
    bool speed_given = false;  // --speed 500|1500: the speed of the extracted tape images
    Speed speed = SPEED_1500;
    std::vector<std::string> files;
    std::string error;  // not empty: the command line is not usable
    bool help = false;
    bool version = false;
};

ListOptions parse_list_arguments(const std::vector<std::string>& args);

// Reads and analyses one file: a WAV recording (by its "RIFF" or its .wav name) or a tape image;
// of a recording the times of the bytes a problem lies at, and with `block_times` of every
// SYSTEM block too (the JSON shows them). A recording is read and decoded with threads sized for
// `processors` (0: as many as the system has), as korvel's run sizes them.
FileReport read_list_file(const std::string& path, bool block_times = false, const MemoryHooks& memory = MemoryHooks(),
                          unsigned processors = 0);

// The whole run: what goes to standard output and to standard error, and the exit code (the
// highest of the files', 2 for a command line that is not usable).
int run_list(const std::vector<std::string>& args, std::string* out, std::string* err,
             const MemoryHooks& memory = MemoryHooks(), unsigned processors = 0);

}  // namespace korvel
