/*
 * Answers questions about names and open files from what the system's stat calls report. Queries
 * by name follow symbolic links, except in link_target, which must see each link itself. Failure
 * is reported as an unknown identity, false or null, with no error text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "file_identity.h"

namespace korvel {

namespace {

// An inode number is unique only within its device, so both are kept.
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

// The process's umask takes its bits away from 0777.
bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool can_seek(FILE* file) {
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FILE* open_regular_file(const std::string& path) {
    if (!is_regular_file(path)) return nullptr;
    // Should the name have become a FIFO since: O_NONBLOCK opens it at once, and it is let go.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // The descriptor stays with the file it opened, so this second check holds even if the name
    // changes.
    FILE* file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    // After a successful fdopen the stream owns fd, and fclose closes it.
    if (!file) close(fd);
    return file;
}

std::string link_target(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A missing name ends the walk too, so a dangling link yields its absent target's name.
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char target[PATH_MAX];
        const ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
        if (length <= 0) return at;
        const std::string link(target, static_cast<size_t>(length));
        const size_t slash = at.rfind('/');
        // A relative target counts from the link's own folder: "/a/b" leading to "../c" becomes
        // "/a/../c".
        at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
    }
    return at;
}

FileIdentity identify_path(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileIdentity();
    return from_stat(st);
}

}  // namespace korvel
