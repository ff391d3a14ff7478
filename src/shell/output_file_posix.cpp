#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>

#include "file_identity.h"
#include "output_file.h"

namespace korvel {

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Six characters from the process number, the clock and the attempt: the name only has to be
// unlikely, since the file is created exclusively and another name is tried when it exists.
std::string unique_suffix(unsigned attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(getpid()) * UINT64_C(0x9E3779B97F4A7C15);
    x ^= static_cast<uint64_t>(now.tv_nsec) + (static_cast<uint64_t>(now.tv_sec) << 30) +
         uint64_t{attempt} * UINT64_C(0xBF58476D1CE4E5B9);
    x ^= x >> 31;
    x *= UINT64_C(0x94D049BB133111EB);
    x ^= x >> 29;
    const char* const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += letters[x % 62];
        x /= 62;
    }
    return s;
}

// Creates the temporary beside `target`, exclusively and without following a link, under a name of
// its own: 0666 less the umask, as fopen gives a new file, or `keep_mode` for one that `replaces`
// a file (as truncating it kept its permissions).
bool create_temporary(const std::string& target, bool replaces, mode_t keep_mode, OutputFile* output) {
    const std::string folder = folder_of(target);
    const std::string name = target.substr(folder.size());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = folder + "." + name + ".korvel-" + unique_suffix(attempt);
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (replaces) fchmod(fd, keep_mode);
        output->file = fdopen(fd, "wb");
        if (!output->file) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        output->temp_path = temp;
        return true;
    }
    return false;
}

// Moves the temporary to a name that nothing has, in one step with the test that nothing has it;
// false with errno EEXIST when something does. Where the file system has no such move, a second
// link is made (which fails the same way), and the temporary's name removed; where it has no
// links either, the name is tested just before a plain move.
bool move_to_new_name(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP) return false;
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

}  // namespace

bool open_output(const std::string& path, OutputFile* output) {
    *output = OutputFile();
    output->final_path = path;
    // The file the name leads to, its symbolic links followed, so that the output replaces the file
    // a link points to and the link stays.
    const std::string target = link_target(path);

    // What the name leads to now, as the system follows it (the links of /dev/stdout among them,
    // which lead to no name). A file that exists must be one this user may write, as a plain open
    // would require; a device or a FIFO is written in place, through this open (O_NONBLOCK: a FIFO
    // that nobody reads fails at once, ENXIO, instead of holding the run for ever).
    mode_t keep_mode = 0;
    bool replaces = false;
    const int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe >= 0) {
        struct stat st;
        const bool regular = fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
        if (!regular) {
            const int flags = fcntl(probe, F_GETFL);
            if (flags != -1) fcntl(probe, F_SETFL, flags & ~O_NONBLOCK);  // from here on its writes wait
            output->file = fdopen(probe, "wb");
            if (!output->file) close(probe);
            return output->file != nullptr;
        }
        close(probe);
        replaces = true;
        keep_mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }

    if (!create_temporary(target, replaces, keep_mode, output)) return false;
    output->final_path = target;
    return true;
}

bool open_new_output(const std::string& path, OutputFile* output) {
    *output = OutputFile();
    output->final_path = path;
    output->replaces = false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        output->in_the_way = true;
        return false;
    }
    if (errno != ENOENT) return false;
    return create_temporary(path, false, 0, output);
}

bool finish_output(OutputFile* output) {
    if (!output->file) return false;
    const bool closed = fclose(output->file) == 0;
    output->file = nullptr;
    if (output->temp_path.empty()) return closed;
    bool moved = false;
    if (closed && output->replaces) {
        moved = rename(output->temp_path.c_str(), output->final_path.c_str()) == 0;
    } else if (closed) {
        moved = move_to_new_name(output->temp_path.c_str(), output->final_path.c_str());
        output->in_the_way = !moved && errno == EEXIST;
    }
    if (!moved) unlink(output->temp_path.c_str());
    output->temp_path.clear();
    return moved;
}

void abandon_output(OutputFile* output) {
    if (output->file) fclose(output->file);
    output->file = nullptr;
    if (!output->temp_path.empty()) unlink(output->temp_path.c_str());
    output->temp_path.clear();
}

}  // namespace korvel
