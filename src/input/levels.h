// The frame reader and the level scan: one signed 16-bit level per frame from the data chunk held
// in memory, and the smallest and largest single sample with the trigger level derived from it.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The bytes read per piece by load_and_scan: small enough that a piece is still in the cache
// when it is measured, large enough that the reads cost no more than one read of the whole.
constexpr size_t LOAD_PIECE_BYTES = size_t{2} << 20;

// Helper threads for load_and_scan. A freshly obtained block gets its memory from the system
// page by page as it is first written, and the system clears every page first: for a large
// recording that costs more than the read itself. The helpers write to each page of the data
// buffer ahead of the reading, so that this happens on their processors, and then to the pages
// of `more` (a buffer that is filled later, every byte of it: the debug trace), until the
// reading is done. What ends in either buffer does not change.
struct LoadHelpers {
    int threads = 0;
    unsigned char* more = nullptr;
    size_t more_size = 0;
};

// The helpers that pay for a data chunk of data_size bytes on `processors` processors (0: as
// many as the system says it has): none for a small one. With the measuring thread that two
// helpers and more bring along, the threads besides the reader are at most processors - 1.
int load_helpers_for(uint32_t data_size, unsigned processors);

// load_data, then scan_levels, in one pass: the data chunk is read in pieces of piece_bytes (a
// multiple of 4, LOAD_PIECE_BYTES by default) into the same buffer and each piece is measured
// as it lands. The buffer ends with the bytes load_data leaves, the scan is that of scan_levels;
// a piece that comes back short ends the reading, the rest is silence. *delivered, when given,
// receives the number of bytes the reads delivered.
LevelScan load_and_scan(const ByteSource& input, unsigned char* data, uint32_t data_size, uint32_t frame_count,
                        const FrameLayout& layout, size_t* delivered = nullptr, size_t piece_bytes = LOAD_PIECE_BYTES,
                        const LoadHelpers& helpers = LoadHelpers());

inline int16_t read_sample(const unsigned char* p, bool wide) {
    if (wide) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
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
