#include "debug_wav.h"

#include <cstdio>
#include <cstring>

#include "../common/bytes.h"

namespace korvel {

void make_debug_wav_header(uint32_t frame_count, uint32_t sample_rate, unsigned char header[DEBUG_WAV_HEADER_SIZE]) {
    const uint32_t data_length = 2u * frame_count;
    memcpy(header + 0, "RIFF", 4);
    put_le32(header + 4, 38u + data_length);
    memcpy(header + 8, "WAVE", 4);
    memcpy(header + 12, "fmt ", 4);
    put_le32(header + 16, 18);  // the fmt block: 18 bytes, as the reader takes it
    put_le16(header + 20, 1);   // PCM
    put_le16(header + 22, 2);   // channels: the level byte, the marker
    put_le32(header + 24, sample_rate);
    put_le32(header + 28, 2u * sample_rate);  // bytes per second
    put_le16(header + 32, 2);                 // bytes per frame
    put_le16(header + 34, 8);                 // bits per sample
    put_le16(header + 36, 0);                 // no extra fmt bytes
    memcpy(header + 38, "data", 4);
    put_le32(header + 42, data_length);
}

bool debug_wav_fits(uint32_t frame_count) { return 38u + 2ull * frame_count <= UINT32_MAX; }

bool write_debug_wav(const DebugTrace& trace, uint32_t frame_count, uint32_t sample_rate, FILE* out,
                     const WriteCheck& check) {
    unsigned char header[DEBUG_WAV_HEADER_SIZE];
    make_debug_wav_header(frame_count, sample_rate, header);
    if (fwrite(header, 1, sizeof header, out) != sizeof header) return false;
    return write_pieces(out, trace.bytes, 2 * static_cast<size_t>(frame_count), check);
}

}  // namespace korvel
