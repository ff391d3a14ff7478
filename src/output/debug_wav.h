// debug.wav: the debug trace (decoder/debug_trace.h) written as a two-channel 8-bit recording at
// the input's rate, the level byte on the first channel and the decoder's marker on the second.
#pragma once

#include <cstdint>
#include <string>

#include "../decoder/debug_trace.h"

namespace korvel {

constexpr const char* DEBUG_WAV_NAME = "debug.wav";
constexpr uint32_t DEBUG_WAV_HEADER_SIZE = 46;

// The 46-byte header of debug.wav for frame_count entries at sample_rate.
void make_debug_wav_header(uint32_t frame_count, uint32_t sample_rate, unsigned char header[DEBUG_WAV_HEADER_SIZE]);

// Writes `path` (mode "w+b"): the header, then the 2 * frame_count trace bytes. A file that cannot
// be created is skipped silently; the results of the writes are not examined. Returns whether the
// file could be created.
bool write_debug_wav(const DebugTrace& trace, uint32_t frame_count, uint32_t sample_rate, const std::string& path);

}  // namespace korvel
