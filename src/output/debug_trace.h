// The debug trace: for every frame the level scaled to one byte beside the decoder's marker,
// written after decoding as debug.wav, a two-channel 8-bit recording at the input's rate.
#pragma once

#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {

constexpr const char* DEBUG_WAV_NAME = "debug.wav";
constexpr uint32_t DEBUG_WAV_HEADER_SIZE = 46;

struct DebugTrace {
    unsigned char* bytes = nullptr;  // 2 bytes per frame: level_byte, then the marker
    uint32_t entries = 0;            // entries stored so far
    int16_t min_level = 0;
    int16_t max_level = 0;
};

// floor(256 * (level - min_level) / (max_level - min_level)), with the peak (256) kept at 255;
// 0x80 when every level is the same.
inline unsigned char level_byte(int16_t level, int16_t min_level, int16_t max_level) {
    const int span = static_cast<int>(max_level) - min_level;
    if (span <= 0) return 0x80;
    const int scaled = (256 * (static_cast<int>(level) - min_level)) / span;
    return static_cast<unsigned char>(scaled > 255 ? 255 : scaled);
}

// level_byte without a division, for levels inside [min_level, max_level]. With x = level -
// min_level and span = max_level - min_level, both first shifted left until span exceeds 256
// (a factor that cancels out), the byte is floor(x * m / 2^32) with m = ceil(2^40 / span): it
// overshoots 256x / span by less than x / 2^32 <= span / 2^32 < 1 / span, the smallest distance
// from 256x / span up to the next whole number, as span < 2^16. m < 2^32 as span > 256, so the
// product is (x * mul_high) + (x * mul_low) / 2^16 in 16-bit halves.
struct LevelScale {
    int16_t min_level = 0;
    int16_t max_level = 0;
    bool flat = true;  // every level the same: 0x80
    uint8_t shift = 0;
    uint16_t mul_high = 0;
    uint16_t mul_low = 0;
};

inline LevelScale make_level_scale(int16_t min_level, int16_t max_level) {
    LevelScale scale;
    scale.min_level = min_level;
    scale.max_level = max_level;
    const int span = static_cast<int>(max_level) - min_level;
    if (span <= 0) return scale;
    scale.flat = false;
    uint32_t shifted = static_cast<uint32_t>(span);
    while (shifted <= 256) {
        shifted <<= 1;
        ++scale.shift;
    }
    const uint64_t m = ((uint64_t{1} << 40) + shifted - 1) / shifted;
    scale.mul_high = static_cast<uint16_t>(m >> 16);
    scale.mul_low = static_cast<uint16_t>(m);
    return scale;
}

// level_byte(level, scale.min_level, scale.max_level) for a level inside the range.
inline unsigned char scaled_level_byte(const LevelScale& scale, int16_t level) {
    if (scale.flat) return 0x80;
    const uint32_t x = static_cast<uint32_t>(static_cast<int>(level) - scale.min_level) << scale.shift;
    const uint32_t m = (static_cast<uint32_t>(scale.mul_high) << 16) | scale.mul_low;
    const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(x) * m) >> 32);
    return static_cast<unsigned char>(q > 255 ? 255 : q);
}

#if defined(__SSE2__)
// The level bytes of 16 levels (l0, then l1) into *bytes; false, and nothing stored, when one of
// them lies outside the scale's range.
inline bool scaled_level_bytes16(const LevelScale& scale, __m128i l0, __m128i l1, __m128i* bytes) {
    if (scale.flat) {
        *bytes = _mm_set1_epi8(static_cast<char>(0x80));
        return true;
    }
    const __m128i lowest = _mm_set1_epi16(scale.min_level);
    const __m128i highest = _mm_set1_epi16(scale.max_level);
    const __m128i outside = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(l0, lowest), _mm_cmpgt_epi16(l0, highest)),
                                         _mm_or_si128(_mm_cmplt_epi16(l1, lowest), _mm_cmpgt_epi16(l1, highest)));
    if (_mm_movemask_epi8(outside) != 0) return false;
    const __m128i shift = _mm_cvtsi32_si128(scale.shift);
    const __m128i mul_high = _mm_set1_epi16(static_cast<int16_t>(scale.mul_high));
    const __m128i mul_low = _mm_set1_epi16(static_cast<int16_t>(scale.mul_low));
    const __m128i one = _mm_set1_epi16(1);
    __m128i halves[2];
    const __m128i levels[2] = {l0, l1};
    for (int half = 0; half < 2; ++half) {
        const __m128i x = _mm_sll_epi16(_mm_sub_epi16(levels[half], lowest), shift);
        const __m128i high = _mm_mulhi_epu16(x, mul_high);
        const __m128i low = _mm_mullo_epi16(x, mul_high);
        const __m128i carried = _mm_mulhi_epu16(x, mul_low);
        // No carry out of low + carried: the wrapped sum equals the saturated one.
        const __m128i no_carry = _mm_cmpeq_epi16(_mm_add_epi16(low, carried), _mm_adds_epu16(low, carried));
        halves[half] = _mm_add_epi16(_mm_add_epi16(high, one), no_carry);
    }
    *bytes = _mm_packus_epi16(halves[0], halves[1]);  // 256 becomes 255
    return true;
}
#endif

// Stores n trace entries at `out`: the level byte of levels[i] beside markers[i], as trace_frame
// stores them, also for levels outside the scale's range.
inline void store_trace_entries(unsigned char* out, const LevelScale& scale, const int16_t* levels,
                                const unsigned char* markers, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i bytes;
        const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
        const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i + 8));
        if (!scaled_level_bytes16(scale, l0, l1, &bytes)) break;  // the rest one by one
        const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(markers + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(bytes, marks));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(bytes, marks));
    }
#endif
    for (; i < n; ++i) {
        const int16_t level = levels[i];
        const bool inside = level >= scale.min_level && level <= scale.max_level;
        out[2 * i] = inside ? scaled_level_byte(scale, level) : level_byte(level, scale.min_level, scale.max_level);
        out[2 * i + 1] = markers[i];
    }
}

inline void trace_frame(DebugTrace* trace, int16_t level, unsigned char marker) {
    unsigned char* entry = trace->bytes + 2 * static_cast<size_t>(trace->entries++);
    entry[0] = level_byte(level, trace->min_level, trace->max_level);
    entry[1] = marker;
}

// The 46-byte header of debug.wav for frame_count entries at sample_rate.
void make_debug_wav_header(uint32_t frame_count, uint32_t sample_rate, unsigned char header[DEBUG_WAV_HEADER_SIZE]);

// Writes `path` (mode "w+b"): the header, then the 2 * frame_count trace bytes. A file that cannot
// be created is skipped silently; the results of the writes are not examined. Returns whether the
// file could be created.
bool write_debug_wav(const DebugTrace& trace, uint32_t frame_count, uint32_t sample_rate, const std::string& path);

}  // namespace korvel
