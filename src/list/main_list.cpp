// korvel-list: a console program on every platform. The report goes to standard output, the
// errors to standard error; the result is the exit code.
#include <cstdio>
#include <string>
#include <vector>

#include "list/list_run.h"
#include "shell/processors.h"
#include "shell/stops.h"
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
    korvel::ListPlatform platform;
#ifndef _WIN32
    platform.memory.allocate = korvel::allocate_buffer;  // given back with free
#endif
    // As korvel's: a stop while the files of --extract are written leaves no part of one under its
    // name and no temporary, and a write past a file-size limit fails instead of ending the process.
    korvel::install_stop_handlers();
    platform.hold_stops = korvel::hold_stops;
    platform.held_stop = korvel::held_stop;
    platform.release_stops = korvel::release_stops;
    // The threads as korvel sizes them: for the processors it may run on (taskset).
    platform.processors = korvel::usable_processors();
    const int code = korvel::run_list(args, &out, &err, platform);
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    fwrite(err.data(), 1, err.size(), stderr);
    fflush(stderr);
    korvel::release_stops(nullptr, false);  // a stop held by the run ends the process now, by its signal
    return code;
}
