// Runs the built korvel in a folder of its own and keeps what it printed and its exit code.
#pragma once

#include <string>
#include <vector>

namespace korvel_test {

struct ProgramRun {
    int exit_code = -1;      // -1 when it did not end normally (a signal)
    int signal = 0;          // the signal that ended it, if any
    std::string out;         // standard output: the plain boxes
    std::string err;         // standard error: the error boxes
};

struct RunLimits {
    unsigned long long address_space = 0;  // bytes of address space (ulimit -v); 0: unlimited
};

// Runs `program` with `args` (argv[1]...) in folder `cwd`, stdin closed.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const RunLimits& limits = RunLimits());

// The built korvel.
inline std::string korvel_binary() { return KORVEL_BINARY; }

// What the console shows for one box: its title, a line feed, its text, a line feed.
inline std::string console_box(const std::string& title, const std::string& text) {
    return title + "\n" + text + "\n";
}

}  // namespace korvel_test
