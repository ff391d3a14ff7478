// The decoder's SSE2 kernels, all in one place: each does for 8, 16 or 64 frames what the
// scalar code beside its caller does one frame at a time, with the same bytes as the result.
// Compiled only when KORVEL_USE_SSE2 is 1 (see common/simd.h); the callers then use them, and
// their scalar branches otherwise.
#pragma once

#include <cstdint>

#include "../common/simd.h"
#include "../input/levels.h"
#include "level_scale.h"

#if KORVEL_USE_SSE2

namespace korvel {
namespace sse2 {

inline __m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The levels of 8 frames from p, as read_level gives them.
template <LayoutKind KIND>
inline __m128i eight_levels(const unsigned char* p) {
    const __m128i bias = _mm_set1_epi16(128);
    __m128i a, b;
    switch (KIND) {
    case WIDE_ONE: return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    case NARROW_ONE:
        return _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()), bias);
    case NARROW_TWO: {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        a = _mm_sub_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), bias);
        b = _mm_sub_epi16(_mm_srli_epi16(v, 8), bias);
        break;
    }
    default: {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        a = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
        b = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
        break;
    }
    }
    // The side of zero of the first sample, the farther out of the two on that side.
    const __m128i negative = _mm_srai_epi16(a, 15);
    return _mm_or_si128(_mm_and_si128(negative, _mm_min_epi16(a, b)), _mm_andnot_si128(negative, _mm_max_epi16(a, b)));
}

// The masks of the 64 frames at p: bit i of *below set when frame i's level is below zero, of
// *above when it is above trigger_level.
template <LayoutKind KIND>
inline void level_masks64(const unsigned char* p, int16_t trigger_level, uint64_t* below, uint64_t* above) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    const __m128i trigger = _mm_set1_epi16(trigger_level);
    uint64_t below_bits = 0;
    uint64_t above_bits = 0;
    for (uint32_t i = 0; i < 64; i += 16) {
        const __m128i l0 = eight_levels<KIND>(p + i * step);
        const __m128i l1 = eight_levels<KIND>(p + (i + 8) * step);
        const uint32_t signs = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(l0, l1)));
        const uint32_t over = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(l0, trigger), _mm_cmpgt_epi16(l1, trigger))));
        below_bits |= static_cast<uint64_t>(signs) << i;
        above_bits |= static_cast<uint64_t>(over) << i;
    }
    *below = below_bits;
    *above = above_bits;
}

// Sets p[0, n) to `marker`, 32 bytes at least and then 16 at a time: up to 31 bytes past the
// run may be set as well.
inline void fill_markers(unsigned char* p, uint32_t n, uint8_t marker) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(marker));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), v);
    for (uint32_t i = 32; i < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
}

// The markers of 64 frames: `above_mark` where bit i of `above_side` is set, `below_mark` elsewhere.
inline void word_markers(unsigned char* markers, uint64_t above_side, uint8_t above_mark, uint8_t below_mark) {
    const __m128i bits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i below = _mm_set1_epi8(static_cast<char>(below_mark));
    const __m128i change = _mm_set1_epi8(static_cast<char>(above_mark ^ below_mark));
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_cvtsi32_si128(static_cast<int>((above_side >> (16 * i)) & 0xFFFF));
        v = _mm_unpacklo_epi8(v, v);
        v = _mm_unpacklo_epi16(v, v);
        v = _mm_unpacklo_epi32(v, v);  // the low byte 8 times, then the high byte 8 times
        const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(markers + 16 * i),
                         _mm_xor_si128(below, _mm_and_si128(set, change)));
    }
}

// The level bytes of 16 levels (l0, then l1) into *bytes, as scaled_level_byte gives them;
// false, and nothing stored, when one of them lies outside the scale's range.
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

// 16 trace entries at out: each level byte of `bytes` followed by its marker of `marks`. With
// `stream` (out then on a 16-byte boundary) the stores bypass the cache: end_streaming must
// follow before anyone reads them.
inline void store_entries16(unsigned char* out, __m128i bytes, __m128i marks, bool stream) {
    __m128i* to = reinterpret_cast<__m128i*>(out);
    if (stream) {
        _mm_stream_si128(to, _mm_unpacklo_epi8(bytes, marks));
        _mm_stream_si128(to + 1, _mm_unpackhi_epi8(bytes, marks));
    } else {
        _mm_storeu_si128(to, _mm_unpacklo_epi8(bytes, marks));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(bytes, marks));
    }
}

// The streamed entries are in memory before anyone reads them.
inline void end_streaming() { _mm_sfence(); }

}  // namespace sse2
}  // namespace korvel

#endif  // KORVEL_USE_SSE2
