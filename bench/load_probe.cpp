// Times korvel's first stage alone: the header walk, the data buffer obtained as korvel obtains
// it (on Linux: huge pages, shell/big_blocks_posix.h), and the data chunk read and measured, either in pieces of
// PIECE_KIB KiB (load_and_scan) or, with 0, with one read and then one scan (load_data, then
// scan_levels). With THREADS above 1 the pieces are read at offsets by that many threads, and
// with THREADS 0 by as many as korvel takes on the processors this process may run on, as korvel
// reads a file on a disk. bench/run uses it to show the piece size chosen against its
// neighbours, and the parallel read alone against korvel.
//
//     load_probe PIECE_KIB IN.wav [THREADS]
#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "input/levels.h"
#include "input/load_and_scan.h"
#include "input/wav_reader.h"
#include "shell/big_blocks_posix.h"
#include "shell/file_source.h"

namespace {

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: load_probe PIECE_KIB IN.wav [THREADS]\n");
        return 2;
    }
    const size_t piece = strtoul(argv[1], nullptr, 10) * 1024;
    FILE* input = fopen(argv[2], "rb");
    if (!input) return 2;
    korvel::WaveFormat format;
    uint32_t data_size = 0;
    const korvel::ByteSource source = korvel::file_source(input);
    if (korvel::read_wav_header(source, &format, &data_size) != korvel::WAV_OK) return 2;
    const korvel::FrameLayout layout = korvel::frame_layout(format);
    const uint32_t frame_count = korvel::count_frames(data_size, format.block_align, layout);
    unsigned char* data = static_cast<unsigned char*>(korvel::allocate_buffer(nullptr, data_size ? data_size : 1));
    if (!data) return 4;
    korvel::LoadHelpers helpers;
    helpers.readers = argc == 4 ? static_cast<int>(strtol(argv[3], nullptr, 10)) : 1;
    if (helpers.readers == 0) helpers.readers = korvel::load_readers_for(data_size, usable_processors());
    korvel::LevelScan scan;
    if (piece == 0) {
        korvel::load_data(source, data, data_size, layout);
        scan = korvel::scan_levels(data, frame_count, layout);
    } else {
        scan = korvel::load_and_scan(source, data, data_size, frame_count, layout, nullptr, piece, helpers);
    }
    fclose(input);
    free(data);
    printf("%d %d\n", scan.range.min_level, scan.range.max_level);
    return 0;
}
