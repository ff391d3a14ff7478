// File names: splitting a name into drive, directory, base name and extension by the Windows
// rules, joining them again, and forming the input and output paths of a run.
#pragma once

#include <cstddef>
#include <string>

#include "command_line.h"

namespace korvel {

constexpr size_t MAX_COMPONENT = 255;  // the most split_path keeps of dir, base_name and ext
constexpr size_t MAX_PATH_TEXT = 259;  // the platform's path limit; longer paths are kept whole

constexpr const char* DEFAULT_INPUT_EXT = ".wav";
constexpr const char* DEFAULT_OUTPUT_EXT = ".cas";

struct PathParts {
    std::string drive;      // "" or e.g. "C:"
    std::string dir;        // up to and including the last slash or backslash
    std::string base_name;  // the file part without its extension
    std::string ext;        // from the last dot of the file part, dot included
};

PathParts split_path(const std::string& name, LeadByteTest is_lead_byte = nullptr);
std::string join_path(const PathParts& parts);

// The path that is opened: the input name, with ".wav" when it has no extension.
std::string input_path(const RunOptions& options, LeadByteTest is_lead_byte = nullptr);
// How the output name is told to be a folder: the file edge's test of an existing folder (null:
// none is), and the separator put between such a name and the file name made in it.
struct FolderTest {
    bool (*is_folder)(const std::string& path) = nullptr;
    char separator = '/';
};

// The CAS file: the input name with ".cas", or the second name (".cas" when it has no extension).
// A second name that ends in a separator, or names an existing folder, means the input's name
// with ".cas" in that folder.
std::string output_path(const RunOptions& options, LeadByteTest is_lead_byte = nullptr,
                        const FolderTest& folders = FolderTest());

}  // namespace korvel
