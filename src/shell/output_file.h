// The file edge of the outputs: a CAS file or debug.wav is written to a temporary file beside its
// final name and moved over that name only once it is written and closed in full, so that a run
// that fails or is stopped half way leaves an earlier file of that name as it was.
#pragma once

#include <cstdio>
#include <string>

namespace korvel {

// An output being written. `file` is open for binary writing; `temp_path` is the temporary it
// goes to (empty when the output is written in place: a name that leads to a device or a FIFO,
// which holds no earlier file to keep).
struct OutputFile {
    FILE* file = nullptr;
    std::string final_path;
    std::string temp_path;
    bool replaces = true;     // false: made by open_new_output, never moved over a file
    bool in_the_way = false;  // a file of the final name kept open_new_output or finish_output from it
};

// Opens the output for `path`. The temporary is created exclusively in the folder of the file the
// name leads to (after symbolic links, as a plain open would follow them), with a name of its own
// (".NAME.korvel-XXXXXX"), with the permissions a plain open gives a new file, or those of the file
// it replaces. False, with nothing created, when the file could not be opened as a plain open
// would not: the folder is missing or not writable, the name is a folder, or an existing file
// cannot be written.
bool open_output(const std::string& path, OutputFile* output);

// Opens a file that must not replace anything (a file of korvel-list's --extract): the temporary
// is created exclusively in the folder of `path` itself, and finish_output moves it to `path` only
// if no file of that name is there then, in one step with that test. False, with nothing created,
// when the temporary cannot be created, or with `in_the_way` when a file of the name (a link or a
// folder too) is there already.
bool open_new_output(const std::string& path, OutputFile* output);

// Closes the file and moves it over its final name (of an output of open_new_output, to its name
// when none is there). False when the close or the move fails, or a file is in the way
// (`in_the_way`); the temporary is removed then and an earlier file of the final name stays as it
// was.
bool finish_output(OutputFile* output);

// Closes the file and removes the temporary: nothing of the output remains.
void abandon_output(OutputFile* output);

}  // namespace korvel
