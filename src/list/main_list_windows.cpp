// korvel-list on Windows: a console program that expands the wildcards itself (no shell expands
// `korvel-list *.wav` there), with the files of the folder a pattern names.
#include <string>
#include <vector>

#include "list/list_run.h"
#include "list/wildcards.h"

// After the program's own headers: its macros (near, far) would change them.
#include <windows.h>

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

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    return korvel::run_list_program(korvel::expand_wildcards(args, files_in_folder), korvel::MemoryHooks());
}
