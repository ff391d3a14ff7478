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

// Whether relative seeks can move the position of `file`: a file on a disk can, a pipe, a FIFO or
// a terminal cannot.
bool can_seek(FILE* file);

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

}  // namespace korvel
