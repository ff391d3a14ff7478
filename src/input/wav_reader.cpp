#include "wav_reader.h"

#include <cstring>

#include "../common/bytes.h"

namespace korvel {

namespace {

// Reads up to `count` bytes (at most FMT_BLOCK_SIZE) into `dest`, changing only the bytes
// actually delivered.
size_t read_into(const ByteSource& input, unsigned char* dest, size_t count) {
    unsigned char scratch[FMT_BLOCK_SIZE];
    const size_t got = input.read(input.user_data, scratch, count);
    memcpy(dest, scratch, got);
    return got;
}

bool id_is(const ChunkHeader& header, const char* id) { return memcmp(header.bytes, id, 4) == 0; }

uint32_t size_of(const ChunkHeader& header) { return get_le32(header.bytes + 4); }

// "RIFF" and its size, then anything before the form type taken as a chunk and skipped, up to
// "WAVE". Every read lands in *header, as read_wav_header's next ones do.
bool walk_to_wave(const ByteSource& input, ChunkHeader* header) {
    if (read_into(input, header->bytes, 8) < 8) return false;
    if (!id_is(*header, "RIFF")) return false;
    if (size_of(*header) <= 36) return false;
    uint64_t riff_remaining = size_of(*header);

    for (;;) {
        if (read_into(input, header->bytes, 4) < 4) {
            // The record now repeats its last identifier and length until the room test fails:
            // a file that ends here is never proper.
            if (!id_is(*header, "WAVE")) return false;
        }
        if (id_is(*header, "WAVE")) return true;
        if (read_into(input, header->bytes + 4, 4) < 4) return false;
        const uint64_t skipped = size_of(*header);
        if (!input.skip(input.user_data, size_of(*header))) return false;
        if (riff_remaining <= skipped + 36) return false;
        riff_remaining -= skipped + 8;
    }
}

}  // namespace

WaveFormat decode_wave_format(const unsigned char block[FMT_BLOCK_SIZE]) {
    WaveFormat f;
    f.format_tag = get_le16(block + 0);
    f.channels = get_le16(block + 2);
    f.sample_rate = get_le32(block + 4);
    f.byte_rate = get_le32(block + 8);
    f.block_align = get_le16(block + 12);
    f.bits_per_sample = get_le16(block + 14);
    f.extra_size = get_le16(block + 16);
    return f;
}

bool reaches_wave_form(const ByteSource& input) {
    ChunkHeader header;
    return walk_to_wave(input, &header);
}

WavResult read_wav_header(const ByteSource& input, WaveFormat* format, uint32_t* data_size) {
    ChunkHeader header;
    if (!walk_to_wave(input, &header)) return WAV_NOT_PROPER;

    read_into(input, header.bytes, 8);
    if (!id_is(header, "fmt ")) return WAV_NOT_PROPER;
    const uint32_t fmt_size = size_of(header);
    if (fmt_size > FMT_BLOCK_SIZE) return WAV_EXTRA_FMT_DATA;
    unsigned char block[FMT_BLOCK_SIZE] = {0};
    read_into(input, block, fmt_size);

    read_into(input, header.bytes, 8);
    if (!id_is(header, "data")) return WAV_NOT_PROPER;

    *format = decode_wave_format(block);
    *data_size = size_of(header);
    return WAV_OK;
}

}  // namespace korvel
