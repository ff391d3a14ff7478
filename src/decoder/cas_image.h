// The CAS image: for every program found, 256 bytes 0x55, the sync byte 0x7F and the program's
// data bytes, with nothing between programs and no header. Built in memory while decoding;
// write_cas_file writes it afterwards as it is.
#pragma once

#include <cstdint>
#include <cstring>

#include "../common/tape_bytes.h"

namespace korvel {

// `storage` holds frame_count bytes, which every recording's image fits in: each appended byte
// is paid for by more frames than bytes. Appends are therefore not checked against it.
struct CasImage {
    unsigned char* storage = nullptr;
    uint32_t length = 0;
};

inline void begin_program(CasImage* image) {
    memset(image->storage + image->length, FAST_LEADER, LEADER_BYTES_WRITTEN);
    image->storage[image->length + LEADER_BYTES_WRITTEN] = FAST_SYNC;
    image->length += LEADER_BYTES_WRITTEN + 1;
}

inline void append_byte(CasImage* image, unsigned char value) { image->storage[image->length++] = value; }

}  // namespace korvel
