// The frame reader and the level scan: one signed 16-bit level per frame from the data chunk held
// in memory, and the smallest and largest single sample with the trigger level derived from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/bytes.h"
#include "byte_source.h"
#include "wav_reader.h"

namespace korvel {

// How the frames of the data chunk are read: 8-bit unsigned or 16-bit signed samples, one or two
// samples per frame. The advance per frame follows these alone, not block_align.
struct FrameLayout {
    bool wide = false;         // bits_per_sample above 8: signed 16-bit little-endian samples
    bool two_samples = false;  // channels 2 or more: two samples per frame
};

FrameLayout frame_layout(const WaveFormat& format);

// Bytes taken per frame: 1, 2 or 4.
inline uint32_t frame_bytes(const FrameLayout& layout) {
    return (layout.wide ? 2u : 1u) * (layout.two_samples ? 2u : 1u);
}

// The four layouts as one value, for loops compiled once for each.
enum LayoutKind { NARROW_ONE, NARROW_TWO, WIDE_ONE, WIDE_TWO };

template <LayoutKind KIND>
constexpr uint32_t bytes_of_frame() {
    return KIND == NARROW_ONE ? 1 : KIND == WIDE_TWO ? 4 : 2;
}

// data_size / block_align, or data_size / frame_bytes when block_align is 0 or smaller than the
// bytes a frame takes, so that every frame read lies inside the data.
uint32_t count_frames(uint32_t data_size, uint16_t block_align, const FrameLayout& layout);

struct LevelRange {
    int16_t min_level = 32767;
    int16_t max_level = -32768;
};

struct LevelScan {
    LevelRange range;
    int16_t trigger_level = -3276;
};

// Reads data_size bytes from `input` with one read. Bytes the source does not deliver are set to
// silence (level 0). Returns the number of bytes the read delivered.
size_t load_data(const ByteSource& input, unsigned char* data, uint32_t data_size, const FrameLayout& layout);

// Walks frame_count frames from the first byte and measures every single sample.
LevelScan scan_levels(const unsigned char* data, uint32_t frame_count, const FrameLayout& layout);

// The smallest and largest of the samples in bytes [from, to) of `data` (16-bit when `wide`,
// 8-bit otherwise; from and to on whole samples), folded into *low and *high.
void fold_level_range(const unsigned char* data, size_t from, size_t to, bool wide, int* low, int* high);

// The scan of a recording whose samples run from min_level to max_level.
LevelScan level_scan_of(int min_level, int max_level);

// The level of one sample: signed 16-bit little-endian, or unsigned 8-bit around 128.
inline int16_t read_sample(const unsigned char* p, bool wide) {
    if (wide) return static_cast<int16_t>(get_le16(p));
    return static_cast<int16_t>(static_cast<int>(p[0]) - 128);
}

// The level of the frame at *cursor (a byte offset into the data); advances *cursor past it.
// With two samples the level keeps the side of zero of the first and takes whichever of the two
// lies farther out on that side.
inline int16_t read_level(const unsigned char* data, const FrameLayout& layout, size_t* cursor) {
    const unsigned char* p = data + *cursor;
    const size_t sample_bytes = layout.wide ? 2 : 1;
    const int16_t a = read_sample(p, layout.wide);
    if (!layout.two_samples) {
        *cursor += sample_bytes;
        return a;
    }
    const int16_t b = read_sample(p + sample_bytes, layout.wide);
    *cursor += 2 * sample_bytes;
    if (a >= 0) return b > a ? b : a;
    return b < a ? b : a;
}

}  // namespace korvel
