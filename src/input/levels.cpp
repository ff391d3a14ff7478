/*
 * Turns a recording's data bytes into what decoding needs to know beforehand: the layout of a
 * frame, the number of whole frames, and the level range with its trigger level. The layout comes
 * first, as the frame count, the padding of a short read and the scan all depend on it. The scan
 * folds samples into a running low and high, with SSE2 blocks where available and a scalar loop
 * for the rest.
 */
#include "levels.h"

#include <cstring>

#include "../common/simd.h"

namespace korvel {

FrameLayout frame_layout(const WaveFormat& format) {
    FrameLayout layout;
    layout.wide = format.bits_per_sample > 8;
    layout.two_samples = format.channels >= 2;
    return layout;
}

uint32_t count_frames(uint32_t data_size, uint16_t block_align, const FrameLayout& layout) {
    const uint32_t taken = frame_bytes(layout);
    // A block_align smaller than the bytes taken, zero included, is raised to them, so the counted
    // frames never reach past data_size. With 4 bytes taken, block_align 2 and 10 bytes of data,
    // the step is 4 and the count 2; the last 2 bytes are dropped.
    const uint32_t step = block_align < taken ? taken : block_align;
    return data_size / step;
}

size_t load_data(const ByteSource& input, unsigned char* data, uint32_t data_size, const FrameLayout& layout) {
    const size_t got = data_size > 0 ? input.read(input.user_data, data, data_size) : 0;
    // Pads a short read with silence: level 0 is 0x00 in wide samples but 0x80 in narrow ones,
    // which are biased by 128. The return value still counts only the bytes delivered.
    if (got < data_size) memset(data + got, layout.wide ? 0x00 : 0x80, data_size - got);
    return got;
}

namespace {

// The smallest and largest of n signed 16-bit little-endian samples, folded into *low, *high.
void range_of_wide(const unsigned char* p, size_t n, int* low, int* high) {
    size_t i = 0;
    int min_level = *low;
    int max_level = *high;
#if KORVEL_USE_SSE2
    if (n >= 32) {
        __m128i min_a = _mm_set1_epi16(32767), min_b = min_a;
        __m128i max_a = _mm_set1_epi16(-32768), max_b = max_a;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i + 16));
            min_a = _mm_min_epi16(min_a, a);
            max_a = _mm_max_epi16(max_a, a);
            min_b = _mm_min_epi16(min_b, b);
            max_b = _mm_max_epi16(max_b, b);
        }
        int16_t lows[8], highs[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), _mm_min_epi16(min_a, min_b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), _mm_max_epi16(max_a, max_b));
        for (int k = 0; k < 8; ++k) {
            if (lows[k] < min_level) min_level = lows[k];
            if (highs[k] > max_level) max_level = highs[k];
        }
    }
#endif
    // Takes what the blocks left over: of 37 samples, 32 go through SSE2 and 5 through here.
    for (; i < n; ++i) {
        const int s = read_sample(p + 2 * i, true);
        if (s < min_level) min_level = s;
        if (s > max_level) max_level = s;
    }
    *low = min_level;
    *high = max_level;
}

// The same for n unsigned 8-bit samples, measured as bytes and shifted to levels at the end.
void range_of_narrow(const unsigned char* p, size_t n, int* low, int* high) {
    size_t i = 0;
    int min_byte = 255;
    int max_byte = 0;
#if KORVEL_USE_SSE2
    if (n >= 64) {
        // All bits set is 255 for the unsigned byte minimum, so the first block replaces it.
        __m128i min_a = _mm_set1_epi8(-1), min_b = min_a;
        __m128i max_a = _mm_setzero_si128(), max_b = max_a;
        for (; i + 32 <= n; i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            min_a = _mm_min_epu8(min_a, a);
            max_a = _mm_max_epu8(max_a, a);
            min_b = _mm_min_epu8(min_b, b);
            max_b = _mm_max_epu8(max_b, b);
        }
        unsigned char lows[16], highs[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), _mm_min_epu8(min_a, min_b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), _mm_max_epu8(max_a, max_b));
        for (int k = 0; k < 16; ++k) {
            if (lows[k] < min_byte) min_byte = lows[k];
            if (highs[k] > max_byte) max_byte = highs[k];
        }
    }
#endif
    for (; i < n; ++i) {
        if (p[i] < min_byte) min_byte = p[i];
        if (p[i] > max_byte) max_byte = p[i];
    }
    // Without samples the starting 255 and 0 would pass for levels 127 and -128 and spoil the
    // caller's range.
    if (n > 0) {
        if (min_byte - 128 < *low) *low = min_byte - 128;
        if (max_byte - 128 > *high) *high = max_byte - 128;
    }
}

}  // namespace

// The offsets are in bytes, and a wide range must start on a sample boundary. Since *low and *high
// are only ever widened, pieces of the data can be folded in any order.
void fold_level_range(const unsigned char* data, size_t from, size_t to, bool wide, int* low, int* high) {
    if (to <= from) return;
    if (wide) range_of_wide(data + from, (to - from) / 2, low, high);
    else range_of_narrow(data + from, to - from, low, high);
}

LevelScan level_scan_of(int min_level, int max_level) {
    LevelScan scan;
    scan.range.min_level = static_cast<int16_t>(min_level);
    scan.range.max_level = static_cast<int16_t>(max_level);
    // A highest level of 12345 gives 1234, and one from 0 to 9 gives 0.
    scan.trigger_level = static_cast<int16_t>(max_level / 10);  // C++ truncates toward zero
    return scan;
}

LevelScan scan_levels(const unsigned char* data, uint32_t frame_count, const FrameLayout& layout) {
    const size_t samples = static_cast<size_t>(frame_count) * (layout.two_samples ? 2 : 1);
    // Starts inverted so that the first sample sets both ends; with no frames the range stays
    // inverted.
    int min_level = 32767;
    int max_level = -32768;
    fold_level_range(data, 0, samples * (layout.wide ? 2 : 1), layout.wide, &min_level, &max_level);
    return level_scan_of(min_level, max_level);
}

}  // namespace korvel
