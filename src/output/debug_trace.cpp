/*
 * Turns a finished trace into a WAV recording: the header is computed from the frame count and
 * rate alone and written first, then the trace bytes follow unconverted, since they already lie
 * interleaved as two 8-bit channels.
 */
#include "debug_trace.h"

#include <cstdio>
#include <cstring>

#include "../input/wav_reader.h"

namespace korvel {

void make_debug_wav_header(uint32_t frame_count, uint32_t sample_rate, unsigned char header[DEBUG_WAV_HEADER_SIZE]) {
    const uint32_t data_length = 2u * frame_count;
    memcpy(header + 0, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, so 46 header bytes count as 38: 3
    // frames give 38 + 6 = 44.
    put_le32(header + 4, 38u + data_length);
    memcpy(header + 8, "WAVE", 4);
    memcpy(header + 12, "fmt ", 4);
    put_le32(header + 16, FMT_BLOCK_SIZE);
    WaveFormat format;
    format.format_tag = 1;
    format.channels = 2;
    format.sample_rate = sample_rate;
    format.byte_rate = 2u * sample_rate;
    format.block_align = 2;
    format.bits_per_sample = 8;
    format.extra_size = 0;
    encode_wave_format(format, header + 20);
    memcpy(header + 38, "data", 4);
    put_le32(header + 42, data_length);
}

bool write_debug_wav(const DebugTrace& trace, uint32_t frame_count, uint32_t sample_rate, const std::string& path) {
    unsigned char header[DEBUG_WAV_HEADER_SIZE];
    make_debug_wav_header(frame_count, sample_rate, header);
    FILE* out = fopen(path.c_str(), "w+b");
    if (!out) return false;
    fwrite(header, 1, sizeof header, out);
    // With no frames trace.bytes may still be null, and the file is the header alone.
    if (frame_count > 0) fwrite(trace.bytes, 1, 2 * static_cast<size_t>(frame_count), out);
    fclose(out);
    return true;
}

}  // namespace korvel
