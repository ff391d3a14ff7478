// Times korvel's first stage alone: the header walk, the data buffer obtained as korvel obtains
// it (on Linux: huge pages), and the data chunk read and measured, either in pieces of
// PIECE_KIB KiB (load_and_scan) or, with 0, with one read and then one scan (load_data, then
// scan_levels). bench/run uses it to show the piece size chosen against its neighbours.
//
//     load_probe PIECE_KIB IN.wav
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "input/levels.h"
#include "input/wav_reader.h"
#include "shell/file_source.h"

namespace {

void* obtain(size_t size) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (size < 4 * HUGE_PAGE) return malloc(size ? size : 1);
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
    if (argc != 3) {
        fprintf(stderr, "usage: load_probe PIECE_KIB IN.wav\n");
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
    unsigned char* data = static_cast<unsigned char*>(obtain(data_size));
    if (!data) return 4;
    korvel::LevelScan scan;
    if (piece == 0) {
        korvel::load_data(source, data, data_size, layout);
        scan = korvel::scan_levels(data, frame_count, layout);
    } else {
        scan = korvel::load_and_scan(source, data, data_size, frame_count, layout, nullptr, piece);
    }
    fclose(input);
    free(data);
    printf("%d %d\n", scan.range.min_level, scan.range.max_level);
    return 0;
}
