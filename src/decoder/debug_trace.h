// The debug trace: for every frame the level scaled to one byte beside the decoder's marker,
// filled while decoding and written afterwards as debug.wav by write_debug_wav.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/simd.h"
#include "level_scale.h"
#include "simd_sse2.h"

namespace korvel {

struct DebugTrace {
    unsigned char* bytes = nullptr;  // 2 bytes per frame: level_byte, then the marker
    uint32_t entries = 0;            // entries stored so far
    int16_t min_level = 0;
    int16_t max_level = 0;
};

// Stores n trace entries at `out`: the level byte of levels[i] beside markers[i], as trace_frame
// stores them, also for levels outside the scale's range.
inline void store_trace_entries(unsigned char* out, const LevelScale& scale, const int16_t* levels,
                                const unsigned char* markers, uint32_t n) {
    uint32_t i = 0;
#if KORVEL_USE_SSE2
    for (; i + 16 <= n; i += 16) {
        if (!sse2::level_trace_entries16(out + 2 * i, scale, levels + i, markers + i)) break;  // the rest one by one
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

}  // namespace korvel
