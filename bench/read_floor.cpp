// The floor of korvel's design: what any converter that holds the recording in memory must do,
// and nothing more. It reads the header the same way, obtains a fresh buffer of data_size bytes
// the way korvel does, reads the data chunk with one fread and looks at every sample once (the
// smallest and the largest). With -d it also obtains a second buffer of two bytes per frame,
// fills every byte and writes it to TRACE with one fwrite, as korvel's debug trace costs.
//
//     read_floor [-d] [--malloc] IN.wav [TRACE]
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/levels.h"
#include "input/wav_reader.h"
#include "shell/file_source.h"

namespace {

// korvel's buffers on Linux (src/shell/main_posix.cpp): large blocks on 2 MiB boundaries with
// transparent huge pages asked for; with --malloc plain malloc instead.
bool plain_malloc = false;

void* obtain(size_t size) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (plain_malloc || size < 4 * HUGE_PAGE) return malloc(size ? size : 1);
    const size_t rounded = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, rounded) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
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
    const size_t got = fread(data, 1, data_size, input);
    fclose(input);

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
    free(data);

    if (trace) {
        const size_t trace_size = 2 * static_cast<size_t>(frame_count);
        unsigned char* bytes = static_cast<unsigned char*>(obtain(trace_size));
        if (!bytes) return 4;
        memset(bytes, (min_level ^ max_level) & 0xFF, trace_size);
        FILE* out = fopen(trace_path, "w+b");
        if (!out) return 3;
        fwrite(bytes, 1, trace_size, out);
        fclose(out);
        free(bytes);
    }
    printf("%d %d\n", min_level, max_level);
    return 0;
}
