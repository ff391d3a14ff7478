// debug.wav: the debug trace (decoder/debug_trace.h) written as a two-channel 8-bit recording at
// the input's rate, the level byte on the first channel and the decoder's marker on the second.
#pragma once

#include <cstdint>
#include <cstdio>

#include "../decoder/debug_trace.h"
#include "cas_file.h"

namespace korvel {

constexpr const char* DEBUG_WAV_NAME = "debug.wav";
constexpr uint32_t DEBUG_WAV_HEADER_SIZE = 46;

// The 46-byte header of debug.wav for frame_count entries at sample_rate.
void make_debug_wav_header(uint32_t frame_count, uint32_t sample_rate, unsigned char header[DEBUG_WAV_HEADER_SIZE]);

// Whether the trace of frame_count frames fits the 32-bit sizes of a RIFF file: its RIFF size,
// 38 + 2 * frame_count, must not wrap. A longer recording (more than 2^31 - 20 frames) has no
// debug.wav.
bool debug_wav_fits(uint32_t frame_count);

// Writes the header, then the 2 * frame_count trace bytes, to `out` (open for binary writing; the
// caller closes it). True when every byte reached the file.
bool write_debug_wav(const DebugTrace& trace, uint32_t frame_count, uint32_t sample_rate, FILE* out,
                     const WriteCheck& check = WriteCheck());

}  // namespace korvel
