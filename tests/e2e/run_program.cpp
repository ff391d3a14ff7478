#include "run_program.h"

#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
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

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const RunLimits& limits) {
    char out_name[] = "/tmp/korvel-out-XXXXXX";
    char err_name[] = "/tmp/korvel-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    ProgramRun run;
    if (out_fd < 0 || err_fd < 0) return run;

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
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (limits.address_space) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = limits.address_space;
            setrlimit(RLIMIT_AS, &rl);
        }
        if (limits.file_size) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = limits.file_size;
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && limits.while_running) limits.while_running(static_cast<int>(pid));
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

std::string regex_quoted(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string verdict_form(const std::string& added, const std::string& out_name) {
    const std::string time = "[0-9]+:[0-9][0-9]\\.[0-9][0-9][0-9]";
    const std::regex written(out_name.empty() ? std::string("Written to .+") : "Written to " + regex_quoted(out_name));
    const std::regex program("[0-9]+ (BASIC|SYSTEM|unknown) \"[^\n]*\": (intact|damaged( at " + time + ")?: [^\n]+)");
    const std::regex unknown("[0-9]+ unknown data \\([0-9]+ bytes\\)");
    const std::regex leader("[0-9]+ a leader at " + time + " without its program");
    const std::regex more("\\.\\.\\. [0-9]+ more: korvel-list .+");
    const std::regex rate("At [0-9]+ frames a second the first bit of every program is read wrong:");
    if (added.rfind("\n", 0) != 0) return "no blank line after the four: " + added;
    std::vector<std::string> lines;
    size_t at = 1;
    while (at < added.size()) {
        const size_t end = added.find('\n', at);
        if (end == std::string::npos) return "a line without its line feed: " + added;
        lines.push_back(added.substr(at, end - at));
        at = end + 1;
    }
    if (lines.empty() || !std::regex_match(lines[0], written)) return "no \"Written to\" line: " + added;
    for (size_t k = 1; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        if (std::regex_match(l, program) || std::regex_match(l, unknown) || std::regex_match(l, leader) ||
            std::regex_match(l, more) || l == "Every program came through intact.")
            continue;
        if (std::regex_match(l, rate) && k + 1 < lines.size()) {
            ++k;  // its second line says what to do
            continue;
        }
        return "a line of no verdict form: \"" + l + "\" in " + added;
    }
    return "";
}

}  // namespace korvel_test
