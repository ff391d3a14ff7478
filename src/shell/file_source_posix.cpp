// Reads at offsets on POSIX systems: pread on the stream's descriptor, which moves no position,
// so that several threads read their parts of a regular file at once.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "file_source.h"

namespace korvel {

bool can_read_at(FILE* file) {
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

size_t read_file_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset) {
    FILE* file = static_cast<FILE*>(user_data);
    // The stream's position counts the bytes it has buffered, not those its descriptor is past.
    const off_t position = ftello(file);
    if (position < 0) return 0;
    const int descriptor = fileno(file);
    // A single pread delivers at most about 2 GiB on Linux, and may deliver less than asked.
    constexpr size_t MOST_PER_READ = size_t{1} << 30;
    size_t got = 0;
    while (got < count) {
        const size_t want = count - got < MOST_PER_READ ? count - got : MOST_PER_READ;
        const ssize_t n =
            pread(descriptor, dest + got, want, static_cast<off_t>(static_cast<uint64_t>(position) + offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace korvel
