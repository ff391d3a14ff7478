// korvel-list: a console program on every platform. The report goes to standard output, the
// errors to standard error; the result is the exit code.
#include <cstdio>
#include <string>
#include <vector>

#include "list/list_run.h"
#include "shell/processors.h"
#ifdef _WIN32
#include <windows.h>

#include "list/wildcards.h"
#else
#include "shell/big_blocks_posix.h"
#endif

#ifdef _WIN32
namespace {

// The files of a folder, for the wildcards that a Windows console leaves to the program.
bool files_in_folder(const std::string& folder, std::vector<std::string>* names) {
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names->push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return true;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
#ifdef _WIN32
    // No shell expands `korvel-list *.wav` on Windows.
    args = korvel::expand_wildcards(args, files_in_folder);
#endif
    std::string out;
    std::string err;
    korvel::MemoryHooks memory;
#ifndef _WIN32
    memory.allocate = korvel::allocate_buffer;  // given back with free
#endif
    // The threads as korvel sizes them: for the processors it may run on (taskset).
    const int code = korvel::run_list(args, &out, &err, memory, korvel::usable_processors());
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    fwrite(err.data(), 1, err.size(), stderr);
    fflush(stderr);
    return code;
}
