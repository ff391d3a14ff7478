// The RIFF WAVE container walk: "RIFF", anything skipped up to "WAVE", then at once "fmt " of at
// most 18 bytes and at once "data". Leaves the source at the first byte of the sample data.
#pragma once

#include <cstdint>

#include "byte_source.h"

namespace korvel {

constexpr uint32_t FMT_BLOCK_SIZE = 18;

struct WaveFormat {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint16_t extra_size = 0;
};

// Every header read of the walk lands in this one record, from its first byte. A read that
// delivers fewer bytes than asked changes only the bytes it delivered.
struct ChunkHeader {
    unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // id (4 bytes), then size (32-bit LE)
};

enum WavResult { WAV_OK, WAV_NOT_PROPER, WAV_EXTRA_FMT_DATA };

// Decodes the 18-byte fmt block (little-endian) into its fields.
WaveFormat decode_wave_format(const unsigned char block[FMT_BLOCK_SIZE]);

// Whether the walk of read_wav_header comes to the form type "WAVE": "RIFF", then whatever chunks
// stand before it. A file of which it does is a WAV file to korvel, proper or not.
bool reaches_wave_form(const ByteSource& input);

// Walks the container that `input` delivers from its first byte. On WAV_OK fills `format` and
// `data_size` and leaves `input` at the first data byte. The walk closes nothing: whoever opened
// what lies behind the source closes it, on every result.
WavResult read_wav_header(const ByteSource& input, WaveFormat* format, uint32_t* data_size);

}  // namespace korvel
