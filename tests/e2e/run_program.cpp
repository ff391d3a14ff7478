#include "run_program.h"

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

}  // namespace korvel_test
