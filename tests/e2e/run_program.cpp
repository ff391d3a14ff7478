/*
 * Starts a built program in a forked child with its output sent to temporary files, and checks the
 * form of the text that korvel prints. run_program returns the text and the way the process ended;
 * added_lines cuts off the fixed head of that text, and verdict_form judges what is left line by
 * line. The line checkers share one cursor, which each successful reader moves forward, so the
 * order of their calls spells out the grammar of a line.
 */
#include "run_program.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace korvel_test {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Output goes to files rather than pipes, so a program that prints a lot can't block on a full
// pipe while the parent waits for it. When the temporary files or the fork fail, exit_code stays
// -1 and signal 0.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const RunLimits& limits) {
    char out_name[] = "/tmp/korvel-out-XXXXXX";
    char err_name[] = "/tmp/korvel-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    ProgramRun run;
    if (out_fd < 0 || err_fd < 0) return run;

    // These pointers borrow the strings of `program` and `args`; execv needs the null at the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // The folder changes before execv, so a relative `program` path is looked up from `cwd`.
        // Exit code 126 means the folder could not be entered, 127 that the program could not be
        // started. _exit keeps the child from flushing stdio buffers copied from the test process.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (limits.address_space) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = limits.address_space;
            setrlimit(RLIMIT_AS, &rl);
        }
        // The captured standard output and error are regular files too, so this limit also bounds
        // what the program can print.
        if (limits.file_size) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = limits.file_size;
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // The child is not reaped yet, so its process id can't pass to another process while the
    // callback uses it.
    if (pid > 0 && limits.while_running) limits.while_running(static_cast<int>(pid));
    // Polls every 10 ms, 100 ticks to a second: give_up_after = 2 allows 200 ticks. WNOWAIT leaves
    // the ended child waitable, so the waitpid below still gets its status.
    if (pid > 0 && limits.give_up_after) {
        bool ended = false;
        for (unsigned tick = 0; !ended && tick < limits.give_up_after * 100u; ++tick) {
            siginfo_t info;
            // With WNOHANG, waitid also returns 0 when the child is still running; only si_pid
            // tells the two apart, so it must start at 0.
            info.si_pid = 0;
            ended =
                waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
            if (!ended) usleep(10000);
        }
        if (!ended) kill(pid, SIGKILL);
    }
    if (pid > 0) waitpid(pid, &status, 0);
    close(out_fd);
    close(err_fd);
    run.out = slurp(out_name);
    run.err = slurp(err_name);
    unlink(out_name);
    unlink(err_name);
    if (pid > 0 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (pid > 0 && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

// Bisects with `enough` holding at `high` and taken not to hold at `low`; `step` must be at least
// 1 or the loop may never end. With low 0, high 100, step 10 and a true least of 37, it tries 50,
// 25, 37, 31 and stops at high = 37; below 20 and above 10 then give 17, 27, 37, 47.
std::vector<unsigned long long> limits_around_the_least(const std::function<bool(unsigned long long)>& enough,
                                                        unsigned long long low, unsigned long long high,
                                                        unsigned long long step, unsigned long long below,
                                                        unsigned long long above) {
    if (!enough(high)) return {};
    while (high - low > step) {
        const unsigned long long middle = low + (high - low) / 2;
        (enough(middle) ? high : low) = middle;
    }
    std::vector<unsigned long long> limits;
    // Starts at `step` when `below` reaches down to zero or past it, as the unsigned subtraction
    // would wrap.
    for (unsigned long long limit = high > below ? high - below : step; limit <= high + above; limit += step)
        limits.push_back(limit);
    return limits;
}

// Passes five line feeds, the title's and four more. Text with fewer comes back whole, which makes
// added_lines empty.
std::string first_four_lines(const std::string& out) {
    size_t at = 0;
    for (int line = 0; line < 5 && at != std::string::npos; ++line) {
        at = out.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? out : out.substr(0, at);
}

std::string added_lines(const std::string& out) { return out.substr(first_four_lines(out).size()); }

namespace {

// Readers of a verdict line: each takes its piece at *at and moves past it, or returns false.
bool eat(const std::string& s, size_t* at, const std::string& word) {
    // A mismatch leaves *at where it was, so callers can try another word or treat a piece as
    // optional.
    if (s.compare(*at, word.size(), word) != 0) return false;
    *at += word.size();
    return true;
}

bool eat_number(const std::string& s, size_t* at) {
    const size_t from = *at;
    while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9') ++*at;
    return *at > from;
}

// m:ss.mmm
bool eat_time(const std::string& s, size_t* at) {
    if (!eat_number(s, at) || !eat(s, at, ":")) return false;
    // Checks the shape only, each 9 standing for any digit: 1:05.250 passes, 1:5.250 does not.
    for (const char* shape = "99.999"; *shape; ++shape, ++*at) {
        if (*at >= s.size()) return false;
        if (*shape == '.' ? s[*at] != '.' : (s[*at] < '0' || s[*at] > '9')) return false;
    }
    return true;
}

bool program_line(const std::string& l) {
    size_t at = 0;
    if (!eat_number(l, &at) || !eat(l, &at, " ")) return false;
    if (!eat(l, &at, "BASIC \"") && !eat(l, &at, "SYSTEM \"")) return false;
    // Searches from the end, so a name may itself contain these characters. A match before `at`
    // would reuse the opening quote, as in a line with no closing one.
    const size_t close = l.rfind("\": ");
    if (close == std::string::npos || close < at) return false;
    at = close + 3;
    if (l.compare(at, std::string::npos, "intact") == 0) return true;
    if (!eat(l, &at, "damaged")) return false;
    // The time may be absent, but once " at " is read a time must follow.
    if (eat(l, &at, " at ") && !eat_time(l, &at)) return false;
    return eat(l, &at, ": ") && at < l.size();
}

// "N data file (R records): intact", "... damaged[ at T]: record K: words", "... uncertain: record K".
bool data_line(const std::string& l) {
    size_t at = 0;
    if (!eat_number(l, &at) || !eat(l, &at, " data file (")) return false;
    const size_t count = at;
    if (!eat_number(l, &at)) return false;
    // The singular goes with a count of exactly "1", the plural with every other.
    if (!eat(l, &at, l.compare(count, at - count, "1") == 0 ? " record): " : " records): ")) return false;
    if (l.compare(at, std::string::npos, "intact") == 0) return true;
    if (eat(l, &at, "uncertain: record ")) return eat_number(l, &at) && at == l.size();
    if (!eat(l, &at, "damaged")) return false;
    if (eat(l, &at, " at ") && !eat_time(l, &at)) return false;
    return eat(l, &at, ": record ") && eat_number(l, &at) && eat(l, &at, ": ") && at < l.size();
}

bool unknown_line(const std::string& l) {
    size_t at = 0;
    if (!eat_number(l, &at) || !eat(l, &at, " unknown data (")) return false;
    if (eat(l, &at, "1 byte)")) return at == l.size();
    return eat_number(l, &at) && eat(l, &at, " bytes)") && at == l.size();
}

bool leader_line(const std::string& l) {
    size_t at = 0;
    return eat_number(l, &at) && eat(l, &at, " a leader at ") && eat_time(l, &at) &&
           eat(l, &at, " without its program") && at == l.size();
}

bool more_line(const std::string& l) {
    size_t at = 0;
    return eat(l, &at, "... ") && eat_number(l, &at) && eat(l, &at, " more: korvel-list ") && at < l.size();
}

bool rate_line(const std::string& l) {
    size_t at = 0;
    return eat(l, &at, "At ") && eat_number(l, &at) &&
           eat(l, &at, " frames a second the first bit of every program is read wrong:") && at == l.size();
}

}  // namespace

std::string verdict_form(const std::string& added, const std::string& out_name) {
    if (added.rfind("\n", 0) != 0) return "no blank line after the four: " + added;
    std::vector<std::string> lines;
    size_t at = 1;
    while (at < added.size()) {
        const size_t end = added.find('\n', at);
        if (end == std::string::npos) return "a line without its line feed: " + added;
        lines.push_back(added.substr(at, end - at));
        at = end + 1;
    }
    // "Written to " has 11 characters, so a longer line has a name even when out_name is empty.
    const bool written = !lines.empty() && lines[0].rfind("Written to ", 0) == 0 && lines[0].size() > 11 &&
                         (out_name.empty() || lines[0] == "Written to " + out_name);
    if (!written) return "no \"Written to\" line: " + added;
    // The line that tells korvel-list --rescue comes after every other, and never after the line
    // that says every program came through.
    const std::string rescue = "korvel-list --rescue --extract FOLDER ";
    const std::string may = " may recover it";
    const std::string& last = lines.back();
    if (lines.size() > 1 && last.rfind(rescue, 0) == 0 && last.size() > rescue.size() + may.size() &&
        last.compare(last.size() - may.size(), may.size(), may) == 0) {
        // Removed before the loop below, so that a "No debug.wav" line ahead of it counts as the
        // last one there.
        lines.pop_back();
        for (const std::string& l : lines) {
            if (l == "Every program came through intact.") return "a rescue line after \"" + l + "\" in " + added;
        }
    }
    for (size_t k = 1; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        if (program_line(l) || data_line(l) || unknown_line(l) || leader_line(l) || more_line(l) ||
            l == "Every program came through intact.")
            continue;
        // A rate line needs a line after it, which is skipped whatever it says.
        if (rate_line(l) && k + 1 < lines.size()) {
            ++k;  // its second line says what to do
            continue;
        }
        // Accepted only as the last line left, and with a reason after the 26 characters of the
        // prefix.
        if (k + 1 == lines.size() && l.rfind("No debug.wav was written: ", 0) == 0 && l.size() > 26) continue;
        return "a line of no verdict form: \"" + l + "\" in " + added;
    }
    return "";
}

}  // namespace korvel_test
