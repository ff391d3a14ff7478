// The debug trace: for every frame the level scaled to one byte beside the decoder's marker,
// written after decoding as debug.wav, a two-channel 8-bit recording at the input's rate.
#pragma once

#include <cstdint>
#include <string>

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
