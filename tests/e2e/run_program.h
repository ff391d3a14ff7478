// Runs a built program in a folder of its own and keeps what it printed and its exit code.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvel_test {

struct ProgramRun {
    int exit_code = -1;  // -1 when it did not end normally (a signal)
    int signal = 0;      // the signal that ended it, if any
    std::string out;     // standard output: the plain boxes
    std::string err;     // standard error: the error boxes
};

struct RunLimits {
    unsigned long long address_space = 0;  // bytes of address space (ulimit -v); 0: unlimited
    unsigned long long file_size = 0;      // bytes a file written may grow to (ulimit -f); 0: unlimited
    // Called with the program's process id once it runs, before it is waited for.
    std::function<void(int pid)> while_running;
    // For a run that must not wait for ever: killed (SIGKILL, which the run then shows) when it has
    // not ended after this many seconds; 0: waited for, however long it takes.
    unsigned give_up_after = 0;
};

// An address-space limit cannot be used on a sanitized build: AddressSanitizer and ThreadSanitizer
// reserve terabytes of shadow memory at start-up and die before main when they cannot.
#if defined(KORVEL_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Runs `program` with `args` (argv[1]...) in folder `cwd`, stdin closed: the one way the
// end-to-end tests start a built program.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const RunLimits& limits = RunLimits());

// The limits of address space, `step` bytes apart, under which a program is run to see that it
// never aborts as its memory runs out: around the lowest one under which `enough` holds (found
// between `low`, under which it does not, and `high`, under which it does), `below` bytes under
// it to `above` bytes over it. Empty when `enough` does not hold under `high`.
std::vector<unsigned long long> limits_around_the_least(const std::function<bool(unsigned long long)>& enough,
                                                        unsigned long long low, unsigned long long high,
                                                        unsigned long long step, unsigned long long below,
                                                        unsigned long long above);

// The built korvel.
inline std::string korvel_binary() { return KORVEL_BINARY; }

// The built korvel, run in `folder`.
inline ProgramRun run_built_korvel(const std::string& folder, const std::vector<std::string>& args,
                                   const RunLimits& limits = RunLimits()) {
    return run_program(korvel_binary(), args, folder, limits);
}

// What the console shows for one box: its title, a line feed, its text, a line feed.
inline std::string console_box(const std::string& title, const std::string& text) { return title + "\n" + text + "\n"; }

// The summary box as shown on the console: its title and its first four lines, which stay as they
// always were, and the lines korvel adds after them.
std::string first_four_lines(const std::string& out);
std::string added_lines(const std::string& out);

// "" when `added` is a blank line, "Written to OUT" (out_name, or any name when it is empty) and
// then lines of the verdict's forms only, each ending in a line feed; else what is wrong.
std::string verdict_form(const std::string& added, const std::string& out_name);

}  // namespace korvel_test
