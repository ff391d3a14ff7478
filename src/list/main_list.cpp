// korvel-list: a console program on every platform. The report goes to standard output, the
// errors to standard error; the result is the exit code.
#include <cstdio>
#include <string>
#include <vector>

#include "list/list_run.h"
#ifndef _WIN32
#include "shell/big_blocks_posix.h"
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::string out;
    std::string err;
    korvel::ListMemory memory;
#ifndef _WIN32
    memory.allocate = korvel::allocate_buffer;  // given back with free
#endif
    const int code = korvel::run_list(args, &out, &err, memory);
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    fwrite(err.data(), 1, err.size(), stderr);
    fflush(stderr);
    return code;
}
