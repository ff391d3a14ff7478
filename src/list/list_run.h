// Run control of korvel-list: each file named on its command line (list_command_line.h) read
// and analysed through the pipeline (pipeline/pipeline.h: a recording is converted in memory as
// korvel converts it), the report with its exit code, and the files of --extract,
// each written as korvel writes its outputs (a temporary beside it, moved to its name when whole)
// and made new (an existing file is never opened for writing, nor replaced).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "list_command_line.h"
#include "report.h"
#include "../analysis/file_analysis.h"
#include "../common/memory.h"

namespace korvel {

// Reads and analyses one file: a WAV recording (by its "RIFF" or its .wav name) or a tape image;
// of a recording the times of the bytes a problem lies at, and with `block_times` of every
// SYSTEM block too (the JSON shows them). A recording is read and decoded with threads sized for
// `processors` (0: as many as the system has), as korvel's run sizes them. With `rescue`
// (korvel-list --rescue), a recording the exact decoding leaves something to rescue in is read
// again through the rescue's passes: the report is then the rescued one and *rescue says what
// each pass gave; *rescue_refused tells a rescue whose memory could not be had (the report is
// then the exact decoding's).
FileReport read_list_file(const std::string& path, bool block_times = false, const MemoryHooks& memory = MemoryHooks(),
                          unsigned processors = 0, RescueNotes* rescue = nullptr, bool* rescue_refused = nullptr);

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

// The program, which both entry points run (main_list_posix.cpp, main_list_windows.cpp) with its
// arguments (on Windows with their wildcards expanded) and the memory of a recording's buffers:
// the stops caught and the processors of its affinity taken, as korvel's entry points take them;
// the run; its report written to standard output and its errors to standard error; then the
// stops released, so that a stop the run held ends the process now, by its signal. Returns the
// exit code.
int run_list_program(const std::vector<std::string>& args, const MemoryHooks& memory);

}  // namespace korvel
