// The wildcards of korvel-list's arguments on Windows, where no shell expands them: `*` any run
// of characters, `?` any one, in the file part of a name; letters match in either case, as the
// file system compares them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvel {

// Whether `name` matches `pattern`. A `?` stands for one character, all the bytes of a UTF-8
// sequence.
bool matches_wildcards(const std::string& pattern, const std::string& name);

// The names of the files (not the folders) in `folder` ("" for the current one, else ending in
// its separator or a drive's colon); false when it cannot be read.
using ListFolder = std::function<bool(const std::string& folder, std::vector<std::string>* names)>;

// Every argument with `*` or `?` in its file part, and no option word, replaced by the files it
// matches, in their order of names, each with the argument's folder before it. An argument that
// matches nothing, or has a wildcard in its folder part, stays as typed.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& args, const ListFolder& list_folder);

}  // namespace korvel
