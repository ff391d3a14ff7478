// The debug trace: for every frame the level scaled to one byte beside the decoder's marker,
// written after decoding as debug.wav, a two-channel 8-bit recording at the input's rate.
#pragma once

#include <cstdint>
#include <string>

#include "../decoder/level_scale.h"
#include "../decoder/simd_sse2.h"

namespace korvel {

constexpr const char* DEBUG_WAV_NAME = "debug.wav";
constexpr uint32_t DEBUG_WAV_HEADER_SIZE = 46;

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

// The 46-byte header of debug.wav for frame_count entries at sample_rate.
void make_debug_wav_header(uint32_t frame_count, uint32_t sample_rate, unsigned char header[DEBUG_WAV_HEADER_SIZE]);

// Writes `path` (mode "w+b"): the header, then the 2 * frame_count trace bytes. A file that cannot
// be created is skipped silently; the results of the writes are not examined. Returns whether the
// file could be created.
bool write_debug_wav(const DebugTrace& trace, uint32_t frame_count, uint32_t sample_rate, const std::string& path);

}  // namespace korvel
