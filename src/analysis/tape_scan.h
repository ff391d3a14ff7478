// Finding the programs in a tape image and reading their bytes. An image is a bit stream packed
// 8 to a byte, the first bit in bit 7. A program at 1500 baud is a leader of 0x55 bytes and the
// sync byte 0x7F, then its data bits up to the next leader; at 500 baud a leader of 0x00 bytes
// and the sync byte 0xA5. korvel's own images put every leader and sync on a byte boundary;
// other images may not, so the search goes bit by bit.
//
// After the sync the machine writes every byte at 1500 baud with a 0 start bit before it, so the
// data are 9-bit groups. Some descriptions put that 0 after each byte instead; images made by
// other means may hold the bytes aligned. read_program_bytes reads a program in any of the three.
// At 500 baud the bytes have no start bits: they follow one another (aligned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../common/tape_bytes.h"

namespace korvel {

// Bits of 0x55 that must stand before a 0x7F (or 0 bits before an 0xA5) for it to count as a
// sync byte; the machine's 500-baud reader wants as many.
constexpr uint32_t LEADER_BITS_NEEDED = 64;
// Leader bytes counted to a program at most: as many as korvel writes.
constexpr uint32_t LEADER_BYTES_KEPT = LEADER_BYTES_WRITTEN;

enum Speed {
    SPEED_1500,  // 0x55 leader, 0x7F sync (the Model III's high speed)
    SPEED_500,   // 0x00 leader, 0xA5 sync (Level II, the Model III's low speed)
    // The same bytes as 500 baud at half its rate (Level I): an image cannot tell the two apart,
    // only a recording can. The image's search finds 500 baud; a recording's times say 250.
    SPEED_250,
};

// 1500, 500 or 250.
inline unsigned speed_baud(Speed speed) { return speed == SPEED_500 ? 500u : speed == SPEED_250 ? 250u : 1500u; }

struct TapeSection {
    Speed speed = SPEED_1500;
    uint64_t leader_bit = 0;      // first bit of the leader
    uint32_t leader_bytes = 0;    // leader bytes before the sync (at most LEADER_BYTES_KEPT)
    uint64_t sync_bit = 0;        // first bit of the sync byte
    uint64_t data_begin_bit = 0;  // the first bit after the sync
    uint64_t data_end_bit = 0;    // where the next leader begins, or the image ends
    uint64_t image_bits = 0;      // the image's length in bits: the machine reads on past the data end to there
};

// Bit `index` of the image (0 = bit 7 of the first byte).
inline bool image_bit(const unsigned char* image, uint64_t index) {
    return (image[index >> 3] >> (7 - (index & 7))) & 1;
}

// Every program of the image, in order. A leader at the very end with no sync byte after it (an
// image cut short there) does not belong to the program before it.
std::vector<TapeSection> find_sections(const unsigned char* image, size_t length);

// Where a leader without a sync byte begins at the end of the image, from bit `from` on: at least
// LEADER_BITS_NEEDED bits of 0x55 up to the last bit. The image's bit length when there is none.
uint64_t find_lone_leader(const unsigned char* image, size_t length, uint64_t from);

enum Framing {
    FRAMING_START_BEFORE,  // 9-bit groups: a 0 bit, then the byte (as the machine writes)
    FRAMING_ZERO_AFTER,    // 9-bit groups: the byte, then a 0 bit
    FRAMING_ALIGNED,       // the bytes follow one another
};

// The framing's name in korvel-list's table ("start bit", "zero after", "aligned") and as a value
// of its JSON ("start_bit", "zero_after", "aligned").
const char* framing_name(Framing framing);
const char* framing_key(Framing framing);

// A program's data bytes as one framing reads them.
struct ProgramBytes {
    Framing framing = FRAMING_START_BEFORE;
    std::vector<uint8_t> bytes;            // the complete bytes
    uint64_t first_bit = 0;                // the image bit where the first byte's first data bit lies (or would lie)
    uint8_t partial_bits = 0;              // bits of the next byte before the data end (0 to 7)
    uint8_t partial_value = 0;             // those bits, the first in bit 7
    uint64_t partial_bit = 0;              // the image bit where that byte's first data bit lies or would lie
    bool read_on = false;                  // the image holds all 8 bits of that byte, past the data end too
    uint8_t read_on_value = 0;             // that byte as the machine reads it, on into the leader that follows
    uint32_t framing_bits = 0;             // framing bits read (9-bit framings)
    std::vector<uint32_t> framing_errors;  // bytes whose framing bit reads 1, in order
};

ProgramBytes read_program_bytes(const unsigned char* image, const TapeSection& section, Framing framing);

// The image bit where byte `k`'s first data bit lies: the bytes are groups of 9 bits, or of 8
// aligned, from `first_bit` on.
inline uint64_t byte_bit(const ProgramBytes& b, size_t k) {
    return b.first_bit + static_cast<uint64_t>(k) * (b.framing == FRAMING_ALIGNED ? 8 : 9);
}

// Whether the program read in `framing` has at least `at_least` framing bits (and one at least)
// and at most one in 8 of them reads 1: what read_program_bytes would count, without reading the
// bytes, and stopping as soon as too many read 1. False for FRAMING_ALIGNED, which has none.
bool framing_bits_hold(const unsigned char* image, const TapeSection& section, Framing framing, uint32_t at_least);

// The bits that read 1 from image bit `from` up to `to`.
uint64_t ones_between(const unsigned char* image, uint64_t from, uint64_t to);

}  // namespace korvel
