// Run control: the stages of one conversion, in a fixed order, ending in one outcome.
#pragma once

#include <string>

#include "../common/memory.h"
#include "command_line.h"
#include "outcomes.h"

namespace korvel {

struct FileReport;

// What a run needs from its surroundings: the box presenter and the memory of its three buffers
// and of its threads' small blocks (a seam so tests can make a block fail and follow what is
// held), the code page's lead-byte
// test, the number of processors the run may use (0: as many as the system has), which sizes
// its helper threads, and the stops (shell/stops.h): while the run writes its outputs a stop is
// held, and the run removes its temporaries before the stop takes effect.
struct RunPlatform {
    ShowBox show_box;
    MemoryHooks memory;
    LeadByteTest is_lead_byte = nullptr;
    unsigned processors = 0;
    // Stops: hold_stops before the first output is opened, held_stop (0: none) between the pieces
    // written, release_stops once no temporary is left; `reported` when the run reports the stop
    // with its own box ("Cannot write OUT!"), otherwise a held stop ends the process there. Null:
    // nothing stops a run.
    void (*hold_stops)(void* stop_data) = nullptr;
    int (*held_stop)(void* stop_data) = nullptr;
    void (*release_stops)(void* stop_data, bool reported) = nullptr;
    void* stop_data = nullptr;
    // Called before each piece of an output is written, with the output's final name: a seam for
    // tests, which stop a run there. Null in the programs.
    void (*writing_piece)(void* stop_data, const char* final_path) = nullptr;
    // Called once the recording's programs are analysed (with the times of the damage its box
    // shows), before the outputs are written: how a run over several recordings learns what
    // came through each. Null in a run of one.
    void (*analysed)(void* analysis_data, const FileReport& tape) = nullptr;
    void* analysis_data = nullptr;
};

// The entry's work once the command line is known: the About box when no name was given,
// the conversion of each when it names several recordings (shell/many_recordings.h), otherwise
// the conversion. Returns the exit code.
int run_korvel(const std::string& tail, const RunPlatform& platform);

// The conversion of input_path; returns the exit code.
int run_conversion(const RunOptions& options, const std::string& input_path, const RunPlatform& platform);

}  // namespace korvel
