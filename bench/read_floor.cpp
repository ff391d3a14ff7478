// The floor of korvel's design: one plain read of the recording and one look at every sample.
// It obtains a buffer of data_size bytes the way korvel does, reads the data chunk into it with
// one fread and finds the smallest and the largest sample with a plain loop; only these two are
// timed, not the start of the process, the header, the buffer's release or the end. With -d it
// also obtains a second buffer of two bytes per frame, fills every byte and writes it to TRACE
// with one fwrite, as korvel's debug trace costs, and the time includes that too.
//
// It prints what bench/run_timed prints of a command: the seconds timed, its peak resident
// memory in KiB, its exit status and its processor time (user and system, all of the process).
//
//     read_floor [-d] [--malloc] IN.wav [TRACE]   ->   "0.141234 525312 0 0.150000"
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/levels.h"
#include "input/wav_reader.h"
#include "shell/big_blocks_posix.h"
#include "shell/file_source.h"

namespace {

// korvel's buffers on Linux (src/shell/big_blocks_posix.h); with --malloc plain malloc instead.
bool plain_malloc = false;

void* obtain(size_t size) {
    return plain_malloc ? malloc(size ? size : 1) : korvel::allocate_buffer(nullptr, size ? size : 1);
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    bool trace = false;
    const char* in_path = nullptr;
    const char* trace_path = "floor-debug.wav";
    int names = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-d") == 0) trace = true;
        else if (strcmp(argv[i], "--malloc") == 0) plain_malloc = true;
        else if (names++ == 0) in_path = argv[i];
        else trace_path = argv[i];
    }
    if (!in_path) {
        fprintf(stderr, "usage: read_floor [-d] [--malloc] IN.wav [TRACE]\n");
        return 2;
    }
    FILE* input = fopen(in_path, "rb");
    if (!input) return 2;
    korvel::WaveFormat format;
    uint32_t data_size = 0;
    if (korvel::read_wav_header(korvel::file_source(input), &format, &data_size) != korvel::WAV_OK) return 2;
    const korvel::FrameLayout layout = korvel::frame_layout(format);
    const uint32_t frame_count = korvel::count_frames(data_size, format.block_align, layout);
    unsigned char* data = static_cast<unsigned char*>(obtain(data_size));
    if (!data) return 4;
    const size_t trace_size = 2 * static_cast<size_t>(frame_count);
    unsigned char* bytes = trace ? static_cast<unsigned char*>(obtain(trace_size)) : nullptr;
    if (trace && !bytes) return 4;
    FILE* out = trace ? fopen(trace_path, "w+b") : nullptr;
    if (trace && !out) return 3;

    const double start = now();
    const size_t got = fread(data, 1, data_size, input);
    int min_level = 32767;
    int max_level = -32768;
    if (layout.wide) {
        const size_t samples = got / 2;
        for (size_t i = 0; i < samples; ++i) {
            int16_t s;
            memcpy(&s, data + 2 * i, 2);
            min_level = s < min_level ? s : min_level;
            max_level = s > max_level ? s : max_level;
        }
    } else {
        for (size_t i = 0; i < got; ++i) {
            const int s = data[i] - 128;
            min_level = s < min_level ? s : min_level;
            max_level = s > max_level ? s : max_level;
        }
    }
    if (trace) {
        memset(bytes, (min_level ^ max_level) & 0xFF, trace_size);
        fwrite(bytes, 1, trace_size, out);
        fclose(out);
    }
    const double seconds = now() - start;

    fclose(input);
    free(data);
    free(bytes);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // The levels, so that the loop is not left out.
    fprintf(stderr, "%d %d\n", min_level, max_level);
    printf("%.6f %ld 0 %.6f\n", seconds, usage.ru_maxrss, processor);
    return 0;
}
