// Tells whether two names lead to the same file, however they are spelled (links, case, "..").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvel {

struct FileIdentity {
    bool known = false;
    uint64_t volume = 0;
    uint64_t index = 0;
};

FileIdentity identify_open_file(FILE* file);
FileIdentity identify_path(const std::string& path);  // unknown when the file does not exist

// Whether `path` leads to an existing folder (through a link too).
bool is_folder(const std::string& path);

// Makes the folder `path` (its parent must be there); false when it cannot be made or is there.
bool make_folder(const std::string& path);

// Whether `path` leads (through links too) to an existing regular file: not a folder, a FIFO or a
// device. Only the file's information is looked at, so it never waits.
bool is_regular_file(const std::string& path);

// Opens `path` for binary reading when it leads to a regular file; null otherwise. A FIFO or a
// device is never opened (an open of a FIFO waits for the other end, a device's may do anything).
FILE* open_regular_file(const std::string& path);

// The name `path` leads to once its symbolic links are followed (as open follows them: 40 at
// most), the path itself when it is no link; on Windows always the path itself.
std::string link_target(const std::string& path);

// The separator of the system's own names, put between a folder's name and a file made in it.
#ifdef _WIN32
constexpr char NATIVE_SEPARATOR = '\\';
#else
constexpr char NATIVE_SEPARATOR = '/';
#endif

// Whether relative seeks can move the position of `file`: a file on a disk can, a pipe, a FIFO or
// a terminal cannot.
bool can_seek(FILE* file);

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

}  // namespace korvel
