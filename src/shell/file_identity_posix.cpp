/*
 * Answers each question from one stat or fstat record: device and inode number together identify a
 * file, and the mode bits tell its type.
 */
#include <sys/stat.h>

#include "file_identity.h"

namespace korvel {

namespace {

FileIdentity from_stat(const struct stat& st) {
    FileIdentity id;
    id.known = true;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return id;
}

}  // namespace

FileIdentity identify_open_file(FILE* file) {
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0) return FileIdentity();
    return from_stat(st);
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_seek(FILE* file) {
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

FileIdentity identify_path(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link gets its target's identity, and a link whose target
    // is gone stays unknown.
    if (stat(path.c_str(), &st) != 0) return FileIdentity();
    return from_stat(st);
}

}  // namespace korvel
