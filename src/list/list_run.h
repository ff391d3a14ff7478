// Run control of korvel-list: the command line, reading each file (a recording is converted in
// memory as korvel converts it), the report with its exit code, and the files of --extract,
// each written as korvel writes its outputs (a temporary beside it, moved to its name when whole)
// and made new (an existing file is never opened for writing, nor replaced).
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

// What a run takes from its surroundings: the memory of a recording's buffers, and the stops
// (shell/stops.h), held while a file of --extract is written, as korvel's run holds them while it
// writes its outputs; and a seam called before each piece of such a file, with its name (null in
// the program).
struct ListPlatform {
    MemoryHooks memory;
    void (*hold_stops)(void* stop_data) = nullptr;
    int (*held_stop)(void* stop_data) = nullptr;
    void (*release_stops)(void* stop_data, bool reported) = nullptr;
    void* stop_data = nullptr;
    void (*writing_piece)(void* stop_data, const char* path) = nullptr;
    // The processors the threads are sized for, as korvel's run sizes them (0: as many as the
    // system has).
    unsigned processors = 0;
};

// The whole run: what goes to standard output and to standard error, and the exit code (the
// highest of the files', 2 for a command line that is not usable). A stop that comes while the
// files of one FILE are written ends --extract once the file being written is removed (those
// written before stay, whole); the run then returns 128 + the stop with the stop still held, so
// that the caller shows what was written before it releases the stop, which ends the process.
int run_list(const std::vector<std::string>& args, std::string* out, std::string* err,
             const ListPlatform& platform = ListPlatform());

}  // namespace korvel
