#include "tape_scan.h"

#include <cstring>

namespace korvel {

namespace {

// The 8 bits from image bit `bit` on, the first in bit 7; the image holds all of them.
inline uint32_t byte_at_bit(const unsigned char* image, uint64_t bit) {
    const uint64_t at = bit >> 3;
    const unsigned shift = static_cast<unsigned>(bit & 7);
    if (shift == 0) return image[at];
    return ((uint32_t{image[at]} << 8 | image[at + 1]) >> (8 - shift)) & 0xFF;
}

// A whole image byte that can lie inside a leader: 55 or AA at 1500 baud, 00 at 500.
inline bool is_leader_byte(unsigned char c) { return c == FAST_LEADER || c == 0xAA || c == SLOW_LEADER; }

// Whether one of the 8 bytes in `v` is 0.
inline bool has_zero_byte(uint64_t v) { return ((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) != 0; }

// The first byte from `at` on that is leader, or `length`; 8 bytes at a time where none is.
size_t next_leader_byte(const unsigned char* image, size_t length, size_t at) {
    for (; at + 8 <= length; at += 8) {
        uint64_t v;
        memcpy(&v, image + at, 8);
        if (has_zero_byte(v) || has_zero_byte(v ^ 0x5555555555555555u) || has_zero_byte(v ^ 0xAAAAAAAAAAAAAAAAu)) break;
    }
    while (at < length && !is_leader_byte(image[at])) ++at;
    return at;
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
        // have it there: the search goes on at the next image byte that is leader.
        const uint64_t whole = ((p - LEADER_BITS_NEEDED) >> 3) + 1;
        if (!is_leader_byte(image[whole])) {
            const size_t next = next_leader_byte(image, length, static_cast<size_t>(whole) + 1);
            p = uint64_t{next} * 8 + LEADER_BITS_NEEDED - 9;  // the first bit whose second byte is `next`, less one
            continue;
        }
        // Inside a leader: a byte of 55 (AA, 00) and another like it after it hold no sync byte
        // at any bit.
        const size_t at = static_cast<size_t>(p >> 3);
        if (at + 1 < length && image[at] == image[at + 1] && is_leader_byte(image[at])) {
            p = uint64_t{at} * 8 + 7;
            continue;
        }
        const uint32_t byte = byte_at_bit(image, p);
        const bool fast_sync = byte == FAST_SYNC;
        if (!fast_sync && byte != SLOW_SYNC) continue;
        const uint32_t leader_value = fast_sync ? FAST_LEADER : SLOW_LEADER;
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
            if (byte_at_bit(image, start - 8) != leader_byte) break;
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

namespace {

// The names of the framings, in the order of Framing.
struct FramingNames {
    const char* name;
    const char* key;
};
const FramingNames FRAMING_NAMES[] = {
    {"start bit", "start_bit"},
    {"zero after", "zero_after"},
    {"aligned", "aligned"},
};

}  // namespace

const char* framing_name(Framing framing) { return FRAMING_NAMES[framing].name; }

const char* framing_key(Framing framing) { return FRAMING_NAMES[framing].key; }

namespace {

// The bit of a group that is its byte's first data bit.
uint64_t lead_of(Framing framing) { return framing == FRAMING_START_BEFORE ? 1 : 0; }

uint64_t group_of(Framing framing) { return framing == FRAMING_ALIGNED ? 8 : 9; }

// The complete bytes of a reading: the groups whose 8 data bits all lie before the data end.
size_t complete_bytes(const TapeSection& section, Framing framing) {
    const uint64_t begin = section.data_begin_bit;
    const uint64_t end = section.data_end_bit;
    const uint64_t lead = lead_of(framing);
    if (end < begin + lead + 8) return 0;
    return static_cast<size_t>((end - begin - lead - 8) / group_of(framing) + 1);
}

// The 64 image bits from bit `bit` on, the first in the highest; the image holds all of them.
uint64_t bits_at(const unsigned char* image, uint64_t bit) {
    const unsigned char* at = image + (bit >> 3);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | at[i];
    const unsigned shift = static_cast<unsigned>(bit & 7);
    return shift == 0 ? v : v << shift | at[8] >> (8 - shift);
}

// The bits of `v` that are 1.
unsigned ones_in(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((v * 0x0101010101010101u) >> 56);
}

}  // namespace

ProgramBytes read_program_bytes(const unsigned char* image, const TapeSection& section, Framing framing) {
    ProgramBytes out;
    out.framing = framing;
    const uint64_t group = group_of(framing);
    const uint64_t lead = lead_of(framing);
    const uint64_t begin = section.data_begin_bit;
    const uint64_t end = section.data_end_bit;
    const size_t n = complete_bytes(section, framing);
    out.first_bit = begin + lead;
    if (framing == FRAMING_ALIGNED && begin % 8 == 0) {
        // The bytes as they stand in the image.
        out.bytes.assign(image + begin / 8, image + begin / 8 + n);
    } else {
        out.bytes.resize(n);
        uint8_t* bytes = out.bytes.data();
        for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(byte_at_bit(image, begin + k * group + lead));
    }
    if (framing == FRAMING_START_BEFORE) {
        for (size_t k = 0; k < n; ++k) {
            if (image_bit(image, begin + k * group)) out.framing_errors.push_back(static_cast<uint32_t>(k));
        }
        out.framing_bits = static_cast<uint32_t>(n);
    } else if (framing == FRAMING_ZERO_AFTER) {
        // The framing bit after each complete byte, but for one that ends at the data end.
        for (size_t k = 0; k < n; ++k) {
            const uint64_t bit = begin + k * group + 8;
            if (bit >= end) break;
            ++out.framing_bits;
            if (image_bit(image, bit)) out.framing_errors.push_back(static_cast<uint32_t>(k));
        }
    }
    const uint64_t g = begin + n * group;  // the group after the complete bytes
    if (g < end) {
        // A group begins before the data end but its byte does not end there: the partial byte.
        const uint64_t first = g + lead;
        if (framing == FRAMING_START_BEFORE) {
            ++out.framing_bits;
            if (image_bit(image, g)) out.framing_errors.push_back(static_cast<uint32_t>(n));
        }
        out.partial_bits = static_cast<uint8_t>(first < end ? end - first : 0);
        for (uint64_t b = 0; b < out.partial_bits; ++b) {
            if (image_bit(image, first + b)) out.partial_value |= static_cast<uint8_t>(0x80 >> b);
        }
    }
    out.partial_bit = g + lead;
    if (out.partial_bit + 8 <= section.image_bits) {
        out.read_on = true;
        out.read_on_value = static_cast<uint8_t>(byte_at_bit(image, out.partial_bit));
    }
    return out;
}

bool framing_bits_hold(const unsigned char* image, const TapeSection& section, Framing framing, uint32_t at_least) {
    const uint64_t begin = section.data_begin_bit;
    const uint64_t end = section.data_end_bit;
    const size_t n = complete_bytes(section, framing);
    // The framing bits a reading counts (see read_program_bytes) and where the first one lies.
    uint64_t bits = 0;
    uint64_t first = begin;
    if (framing == FRAMING_START_BEFORE) {
        bits = n + (begin + n * 9 < end ? 1 : 0);
    } else if (framing == FRAMING_ZERO_AFTER) {
        bits = n > 0 && begin + (n - 1) * 9 + 8 >= end ? n - 1 : n;
        first = begin + 8;
    }
    if (bits == 0 || bits < at_least) return false;
    // Few enough of them read 1: at most one in 8. The count stops once there are more.
    const uint64_t allowed = bits / 8;
    uint64_t ones = 0;
    uint64_t k = 0;
    for (; k + 8 <= bits; k += 8) {
        // Eight framing bits, 9 bits apart, lie in the 64 bits from the first: bits 0, 9, 18 ... 63.
        ones += ones_in(bits_at(image, first + k * 9) & 0x8040201008040201u);
        if (ones > allowed) return false;
    }
    for (; k < bits; ++k) ones += image_bit(image, first + k * 9) ? 1u : 0u;
    return ones <= allowed;
}

uint64_t ones_between(const unsigned char* image, uint64_t from, uint64_t to) {
    uint64_t ones = 0;
    uint64_t i = from;
    for (; i < to && i % 8 != 0; ++i) ones += image_bit(image, i) ? 1u : 0u;
    for (; i + 64 <= to; i += 64) ones += ones_in(bits_at(image, i));
    for (; i + 8 <= to; i += 8) ones += ones_in(image[i / 8]);
    for (; i < to; ++i) ones += image_bit(image, i) ? 1u : 0u;
    return ones;
}

}  // namespace korvel
