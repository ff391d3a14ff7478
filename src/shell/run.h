// Run control: the stages of one conversion, in a fixed order, ending in one outcome.
#pragma once

#include <cstddef>
#include <string>

#include "command_line.h"
#include "outcomes.h"

namespace korvel {

// What a run needs from its surroundings: the box presenter and the memory of its three buffers
// (a seam so tests can make a buffer fail and follow what is held), the code page's lead-byte
// test, and the number of processors the run may use (0: as many as the system has), which
// sizes its helper threads.
struct RunPlatform {
    ShowBox show_box;
    void* (*allocate)(void* user_data, size_t size) = nullptr;  // null: malloc
    void (*release)(void* user_data, void* block) = nullptr;    // null: free
    void* user_data = nullptr;                                  // handed to allocate and release
    LeadByteTest is_lead_byte = nullptr;
    unsigned processors = 0;
};

// The entry's work once the command line is known: the About box when no name was given,
// otherwise the conversion. Returns the exit code.
int run_korvel(const std::string& tail, const RunPlatform& platform);

// The conversion of input_path; returns the exit code.
int run_conversion(const RunOptions& options, const std::string& input_path, const RunPlatform& platform);

}  // namespace korvel
