#include "levels.h"

#include <cstring>

namespace korvel {

FrameLayout frame_layout(const WaveFormat& format) {
    FrameLayout layout;
    layout.wide = format.bits_per_sample > 8;
    layout.two_samples = format.channels >= 2;
    return layout;
}

uint32_t count_frames(uint32_t data_size, uint16_t block_align, const FrameLayout& layout) {
    const uint32_t taken = frame_bytes(layout);
    const uint32_t step = block_align < taken ? taken : block_align;
    return data_size / step;
}

size_t load_data(FILE* input, unsigned char* data, uint32_t data_size, const FrameLayout& layout) {
    const size_t got = data_size > 0 ? fread(data, 1, data_size, input) : 0;
    if (got < data_size) memset(data + got, layout.wide ? 0x00 : 0x80, data_size - got);
    return got;
}

LevelScan scan_levels(const unsigned char* data, uint32_t frame_count, const FrameLayout& layout) {
    const size_t samples = static_cast<size_t>(frame_count) * (layout.two_samples ? 2 : 1);
    int min_level = 32767;
    int max_level = -32768;
    if (layout.wide) {
        for (size_t i = 0; i < samples; ++i) {
            const int s = read_sample(data + 2 * i, true);
            if (s < min_level) min_level = s;
            if (s > max_level) max_level = s;
        }
    } else {
        for (size_t i = 0; i < samples; ++i) {
            const int s = static_cast<int>(data[i]) - 128;
            if (s < min_level) min_level = s;
            if (s > max_level) max_level = s;
        }
    }
    LevelScan scan;
    scan.range.min_level = static_cast<int16_t>(min_level);
    scan.range.max_level = static_cast<int16_t>(max_level);
    scan.trigger_level = static_cast<int16_t>(max_level / 10);  // C++ truncates toward zero
    return scan;
}

}  // namespace korvel
