// The level byte of the debug trace: a frame's level scaled to one byte over the recording's
// range, by a division (level_byte) and without one (LevelScale, for the fast path).
#pragma once

#include <cstdint>

namespace korvel {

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

}  // namespace korvel
