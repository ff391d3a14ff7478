// Writes a file into a FIFO (or any file) at a given rate, as a slow source would deliver it:
//
//     feed MIB_PER_SECOND FILE DEST      (0: as fast as the reader takes it)
//
// The bytes go in pieces of 64 KiB, each no sooner than the rate allows.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: feed MIB_PER_SECOND FILE DEST\n");
        return 2;
    }
    const double rate = atof(argv[1]) * 1048576.0;
    const int in = open(argv[2], O_RDONLY);
    const int out = open(argv[3], O_WRONLY);
    if (in < 0 || out < 0) return 1;
    std::vector<char> piece(64 << 10);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    double sent = 0;
    for (;;) {
        const ssize_t got = read(in, piece.data(), piece.size());
        if (got <= 0) break;
        if (write(out, piece.data(), static_cast<size_t>(got)) != got) break;
        sent += static_cast<double>(got);
        if (rate > 0) {
            const double due = sent / rate;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) +
                                   1e-9 * static_cast<double>(now.tv_nsec - start.tv_nsec);
            if (due > elapsed) usleep(static_cast<useconds_t>((due - elapsed) * 1e6));
        }
    }
    close(out);
    close(in);
    return 0;
}
