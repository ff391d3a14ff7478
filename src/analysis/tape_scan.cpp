#include "tape_scan.h"

namespace korvel {

namespace {

// The 8 bits from image bit `bit` on, the first in bit 7; the image holds all of them.
inline uint32_t byte_at_bit(const unsigned char* image, uint64_t bit) {
    const uint64_t at = bit >> 3;
    const unsigned shift = static_cast<unsigned>(bit & 7);
    if (shift == 0) return image[at];
    return ((uint32_t{image[at]} << 8 | image[at + 1]) >> (8 - shift)) & 0xFF;
}

}  // namespace

std::vector<TapeSection> find_sections(const unsigned char* image, size_t length) {
    std::vector<TapeSection> sections;
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    // A sync byte counts after 64 bits of its leader that follow the previous sync byte: the
    // search looks at every bit for the sync byte, then at the 64 bits before it.
    uint64_t from = 0;  // the first bit after the last sync byte
    for (uint64_t p = from + LEADER_BITS_NEEDED; p + 8 <= bits; ++p) {
        // The whole image byte that lies second in the 64 leader bits must be leader too (55 or
        // AA at 1500 baud, 00 at 500): where it is not, no sync byte stands in the next bits that
        // have it there.
        const uint64_t whole = ((p - LEADER_BITS_NEEDED) >> 3) + 1;
        const unsigned char c = image[whole];
        if (c != 0x55 && c != 0xAA && c != 0x00) {
            p = whole * 8 + LEADER_BITS_NEEDED - 1;
            continue;
        }
        const uint32_t byte = byte_at_bit(image, p);
        const bool fast_sync = byte == 0x7F;
        if (!fast_sync && byte != 0xA5) continue;
        const uint32_t leader_value = fast_sync ? 0x55 : 0x00;
        bool leader = true;
        for (uint64_t b = p - LEADER_BITS_NEEDED; leader && b < p; b += 8)
            leader = byte_at_bit(image, b) == leader_value;
        if (!leader) continue;
        const uint64_t i = p + 7;  // the sync byte's last bit
        const bool fast = fast_sync;

        TapeSection s;
        s.speed = fast ? SPEED_1500 : SPEED_500;
        const uint32_t leader_byte = fast ? 0x55 : 0x00;
        s.sync_bit = i - 7;
        s.data_begin_bit = i + 1;
        // The leader: whole leader bytes at the sync's alignment, back to the previous program's
        // data at most.
        const uint64_t floor = sections.empty() ? 0 : sections.back().data_begin_bit;
        uint64_t start = s.sync_bit;
        while (s.leader_bytes < LEADER_BYTES_KEPT && start >= floor + 8) {
            uint32_t v = 0;
            for (uint64_t b = start - 8; b < start; ++b) v = (v << 1) | (image_bit(image, b) ? 1u : 0u);
            if (v != leader_byte) break;
            start -= 8;
            ++s.leader_bytes;
        }
        s.leader_bit = start;
        if (!sections.empty()) sections.back().data_end_bit = start;
        s.data_end_bit = bits;
        s.image_bits = bits;
        sections.push_back(s);
        from = p + 8;
        p = from + LEADER_BITS_NEEDED - 1;
    }
    if (!sections.empty())
        sections.back().data_end_bit = find_lone_leader(image, length, sections.back().data_begin_bit);
    return sections;
}

uint64_t find_lone_leader(const unsigned char* image, size_t length, uint64_t from) {
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    if (bits < from + LEADER_BITS_NEEDED) return bits;
    // Back from the end while the bits alternate; the leader's first bit is a 0.
    uint64_t start = bits - 1;
    while (start > from && image_bit(image, start - 1) != image_bit(image, start)) --start;
    if (image_bit(image, start)) ++start;
    return bits - start >= LEADER_BITS_NEEDED ? start : bits;
}

const char* framing_name(Framing framing) {
    switch (framing) {
    case FRAMING_START_BEFORE: return "start bit";
    case FRAMING_ZERO_AFTER: return "zero after";
    case FRAMING_ALIGNED: return "aligned";
    }
    return "";
}

ProgramBytes read_program_bytes(const unsigned char* image, const TapeSection& section, Framing framing) {
    ProgramBytes out;
    out.framing = framing;
    const uint64_t group = framing == FRAMING_ALIGNED ? 8 : 9;
    const uint64_t lead = framing == FRAMING_START_BEFORE ? 1 : 0;  // data bit offset in a group
    const uint64_t begin = section.data_begin_bit;
    const uint64_t end = section.data_end_bit;
    if (end > begin) {
        out.bytes.reserve(static_cast<size_t>((end - begin) / group + 1));
        out.byte_bit.reserve(static_cast<size_t>((end - begin) / group + 1));
    }
    uint64_t g = begin;
    for (; g < end; g += group) {
        const uint64_t first = g + lead;
        if (framing == FRAMING_START_BEFORE) {
            ++out.framing_bits;
            if (image_bit(image, g)) out.framing_errors.push_back(static_cast<uint32_t>(out.bytes.size()));
        }
        if (first + 8 > end) {
            out.partial_bits = static_cast<uint8_t>(first < end ? end - first : 0);
            for (uint64_t b = 0; b < out.partial_bits; ++b) {
                if (image_bit(image, first + b)) out.partial_value |= static_cast<uint8_t>(0x80 >> b);
            }
            break;
        }
        out.bytes.push_back(static_cast<uint8_t>(byte_at_bit(image, first)));
        out.byte_bit.push_back(first);
        if (framing == FRAMING_ZERO_AFTER && first + 8 < end) {
            ++out.framing_bits;
            if (image_bit(image, first + 8)) out.framing_errors.push_back(static_cast<uint32_t>(out.bytes.size() - 1));
        }
    }
    out.partial_bit = g + lead;
    if (out.partial_bit + 8 <= section.image_bits) {
        out.read_on = true;
        out.read_on_value = static_cast<uint8_t>(byte_at_bit(image, out.partial_bit));
    }
    return out;
}

}  // namespace korvel
