// The debug trace: for every frame the level scaled to one byte beside the decoder's marker,
// filled while decoding and written afterwards as debug.wav by write_debug_wav.
#pragma once

#include <cstddef>
#include <cstdint>

#include "level_scale.h"

namespace korvel {

struct DebugTrace {
    unsigned char* bytes = nullptr;  // 2 bytes per frame: level_byte, then the marker
    uint32_t entries = 0;            // entries stored so far
    int16_t min_level = 0;
    int16_t max_level = 0;
};

inline void trace_frame(DebugTrace* trace, int16_t level, unsigned char marker) {
    unsigned char* entry = trace->bytes + 2 * static_cast<size_t>(trace->entries++);
    entry[0] = level_byte(level, trace->min_level, trace->max_level);
    entry[1] = marker;
}

}  // namespace korvel
