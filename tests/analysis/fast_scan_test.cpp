// The fast forms of the image search and of a program's reading held to their plain forms, which
// stay here as the reference: the search bit by bit, the reading group by group with every framing
// bit and byte position stored, the framing bits counted over the whole reading. Equal over a
// table of real images and over random ones built of leaders, sync bytes and noise.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_support.h"
#include "analysis/tape_scan.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// ---- the plain forms ----

uint32_t plain_byte_at_bit(const unsigned char* image, uint64_t bit) {
    uint32_t v = 0;
    for (uint64_t b = bit; b < bit + 8; ++b) v = (v << 1) | (image_bit(image, b) ? 1u : 0u);
    return v;
}

// Whether the 64 bits before bit `p` are leader bytes of `value`.
bool leader_before(const unsigned char* image, uint64_t p, uint32_t value) {
    for (uint64_t b = p - LEADER_BITS_NEEDED; b < p; b += 8) {
        if (plain_byte_at_bit(image, b) != value) return false;
    }
    return true;
}

// First every sync byte: each bit is looked at as one's first, which counts after 64 bits of its
// leader that follow the previous sync byte. Then the sections between them, each leader counted
// back from its sync byte, down to the previous program's data at most.
std::vector<TapeSection> plain_find_sections(const unsigned char* image, size_t length) {
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    std::vector<uint64_t> syncs;
    for (uint64_t p = LEADER_BITS_NEEDED; p + 8 <= bits; ++p) {
        const uint32_t byte = plain_byte_at_bit(image, p);
        const bool sync = (byte == FAST_SYNC && leader_before(image, p, FAST_LEADER)) ||
                          (byte == SLOW_SYNC && leader_before(image, p, SLOW_LEADER));
        if (!sync) continue;
        syncs.push_back(p);
        p += 8 + LEADER_BITS_NEEDED - 1;
    }
    std::vector<TapeSection> sections(syncs.size());
    for (size_t k = 0; k < syncs.size(); ++k) {
        TapeSection& s = sections[k];
        const bool fast = plain_byte_at_bit(image, syncs[k]) == FAST_SYNC;
        s.speed = fast ? SPEED_1500 : SPEED_500;
        s.sync_bit = syncs[k];
        s.data_begin_bit = syncs[k] + 8;
        s.image_bits = bits;
        const uint64_t floor = k == 0 ? 0 : sections[k - 1].data_begin_bit;
        s.leader_bit = s.sync_bit;
        while (s.leader_bytes < LEADER_BYTES_KEPT && s.leader_bit >= floor + 8 &&
               plain_byte_at_bit(image, s.leader_bit - 8) == (fast ? FAST_LEADER : SLOW_LEADER)) {
            s.leader_bit -= 8;
            ++s.leader_bytes;
        }
        if (k > 0) sections[k - 1].data_end_bit = s.leader_bit;
    }
    if (!sections.empty())
        sections.back().data_end_bit = find_lone_leader(image, length, sections.back().data_begin_bit);
    return sections;
}

struct PlainBytes {
    ProgramBytes read;
    std::vector<uint64_t> byte_bit;
};

// Group by group up to the data end, each byte's position stored.
PlainBytes plain_read(const unsigned char* image, const TapeSection& section, Framing framing) {
    PlainBytes plain;
    ProgramBytes& out = plain.read;
    out.framing = framing;
    const uint64_t group = framing == FRAMING_ALIGNED ? 8 : 9;
    const uint64_t lead = framing == FRAMING_START_BEFORE ? 1 : 0;
    const uint64_t end = section.data_end_bit;
    uint64_t g = section.data_begin_bit;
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
        out.bytes.push_back(static_cast<uint8_t>(plain_byte_at_bit(image, first)));
        plain.byte_bit.push_back(first);
        if (framing == FRAMING_ZERO_AFTER && first + 8 < end) {
            ++out.framing_bits;
            if (image_bit(image, first + 8)) out.framing_errors.push_back(static_cast<uint32_t>(out.bytes.size() - 1));
        }
    }
    out.partial_bit = g + lead;
    if (out.partial_bit + 8 <= section.image_bits) {
        out.read_on = true;
        out.read_on_value = static_cast<uint8_t>(plain_byte_at_bit(image, out.partial_bit));
    }
    return plain;
}

// ---- the comparisons ----

std::string section_text(const TapeSection& s) {
    return std::to_string(s.speed) + " leader " + std::to_string(s.leader_bit) + "+" + std::to_string(s.leader_bytes) +
           " sync " + std::to_string(s.sync_bit) + " data " + std::to_string(s.data_begin_bit) + ".." +
           std::to_string(s.data_end_bit) + " of " + std::to_string(s.image_bits);
}

void expect_same_sections(const Bytes& image) {
    const std::vector<TapeSection> fast = find_sections(image.data(), image.size());
    const std::vector<TapeSection> plain = plain_find_sections(image.data(), image.size());
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t k = 0; k < fast.size(); ++k) EXPECT_EQ(section_text(fast[k]), section_text(plain[k])) << k;
}

// Every reading of the section as the plain form makes it, and what the framing bits and the
// ones of the data say without the reading.
void expect_same_readings(const Bytes& image, const TapeSection& section) {
    SCOPED_TRACE(section_text(section));
    uint64_t plain_ones = 0;
    for (uint64_t i = section.data_begin_bit; i < section.data_end_bit; ++i) plain_ones += image_bit(image.data(), i);
    EXPECT_EQ(ones_between(image.data(), section.data_begin_bit, section.data_end_bit), plain_ones);
    for (const Framing framing : {FRAMING_START_BEFORE, FRAMING_ZERO_AFTER, FRAMING_ALIGNED}) {
        SCOPED_TRACE(framing_key(framing));
        const ProgramBytes fast = read_program_bytes(image.data(), section, framing);
        const PlainBytes plain = plain_read(image.data(), section, framing);
        const ProgramBytes& p = plain.read;
        EXPECT_EQ(fast.bytes, p.bytes);
        ASSERT_EQ(fast.bytes.size(), plain.byte_bit.size());
        for (size_t k = 0; k < plain.byte_bit.size(); ++k) ASSERT_EQ(byte_bit(fast, k), plain.byte_bit[k]) << k;
        EXPECT_EQ(fast.partial_bits, p.partial_bits);
        EXPECT_EQ(fast.partial_value, p.partial_value);
        EXPECT_EQ(fast.partial_bit, p.partial_bit);
        EXPECT_EQ(fast.read_on, p.read_on);
        EXPECT_EQ(fast.read_on_value, p.read_on_value);
        EXPECT_EQ(fast.framing_bits, p.framing_bits);
        EXPECT_EQ(fast.framing_errors, p.framing_errors);
        for (const uint32_t at_least : {0u, 1u, 8u}) {
            const bool holds =
                p.framing_bits > 0 && p.framing_bits >= at_least && p.framing_errors.size() * 8 <= p.framing_bits;
            EXPECT_EQ(framing_bits_hold(image.data(), section, framing, at_least), holds) << at_least;
        }
    }
}

// A section of the image from any bit to any later one.
TapeSection section_between(uint64_t begin, uint64_t end, uint64_t image_bits) {
    TapeSection s;
    s.data_begin_bit = begin;
    s.data_end_bit = end;
    s.image_bits = image_bits;
    return s;
}

void append(Bytes* to, const Bytes& more) { to->insert(to->end(), more.begin(), more.end()); }

// Random images of what the search meets: noise, runs of 55, AA and 00 of any length, sync bytes,
// some of it moved by a few bits.
Bytes random_image(std::mt19937* random) {
    Bytes image;
    const size_t pieces = (*random)() % 12;
    for (size_t k = 0; k < pieces; ++k) {
        const uint32_t kind = (*random)() % 6;
        const size_t n = (*random)() % 80 + (kind == 0 ? 0 : (*random)() % 3 * 100);
        if (kind == 0 || kind == 1) {
            for (size_t i = 0; i < n; ++i) image.push_back(static_cast<uint8_t>((*random)()));
        } else {
            const uint8_t leader = kind == 2 ? FAST_LEADER : kind == 3 ? 0xAA : SLOW_LEADER;
            image.insert(image.end(), n, leader);
            if ((*random)() % 3 != 0) image.push_back(leader == SLOW_LEADER ? SLOW_SYNC : FAST_SYNC);
        }
    }
    if ((*random)() % 2 == 0 && !image.empty()) image = shifted_bits(image, 1 + (*random)() % 7);
    return image;
}

TEST(FastScan, SectionsAndReadingsOfRealImages) {
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
    Bytes both_speeds = korvel_image({framed(basic)});
    append(&both_speeds, slow_image(basic));
    append(&both_speeds, korvel_image({framed(game)}));
    Bytes zeros_inside = slow_image(Bytes(300, 0));
    append(&zeros_inside, Bytes{SLOW_SYNC, 1, 2, 3});
    const struct {
        const char* what;
        Bytes image;
    } cases[] = {
        {"korvel's, two programs", korvel_image({framed(basic), framed(game)})},
        {"last bits lost", short_image({framed(basic), framed(game)})},
        {"zero after", zero_after_image(game)},
        {"aligned", aligned_image(basic)},
        {"both speeds", both_speeds},
        {"zeros and A5 inside a program", zeros_inside},
        {"moved by 3 bits", shifted_bits(zero_after_image(game), 3)},
        {"moved by 7 bits", shifted_bits(korvel_image({framed(basic)}), 7)},
        {"a lone leader at the end",
         [&] {
             Bytes b = korvel_image({framed(basic)});
             append(&b, cas_leader());
             b.pop_back();
             return b;
         }()},
        {"leader only", Bytes(300, FAST_LEADER)},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_sections(c.image);
        for (const TapeSection& s : plain_find_sections(c.image.data(), c.image.size())) {
            expect_same_readings(c.image, s);
            // The same program cut at every bit of its last bytes.
            for (uint64_t cut = 0; cut < 24 && s.data_end_bit >= s.data_begin_bit + cut; ++cut)
                expect_same_readings(c.image, section_between(s.data_begin_bit, s.data_end_bit - cut, s.image_bits));
        }
    }
}

// Leaders of just the 64 bits a sync byte needs, right after noise, at every bit offset: the
// search must not pass over the first bit a sync byte can stand at.
TEST(FastScan, ShortestLeadersAfterNoise) {
    for (const uint8_t noise : {uint8_t{0x13}, uint8_t{0xFF}, uint8_t{0x2A}, uint8_t{0xD5}}) {
        for (const bool slow : {false, true}) {
            Bytes image(5, noise);
            image.insert(image.end(), LEADER_BITS_NEEDED / 8, slow ? SLOW_LEADER : FAST_LEADER);
            append(&image, {slow ? SLOW_SYNC : FAST_SYNC, 0x41, 0x42, 0x43});
            for (unsigned shift = 0; shift < 8; ++shift) {
                SCOPED_TRACE(std::to_string(noise) + (slow ? " slow, shift " : " fast, shift ") +
                             std::to_string(shift));
                const Bytes moved = shift == 0 ? image : shifted_bits(image, shift);
                expect_same_sections(moved);
                EXPECT_EQ(find_sections(moved.data(), moved.size()).size(), 1u);
            }
        }
    }
}

TEST(FastScan, SectionsAndReadingsOfRandomImages) {
    std::mt19937 random(21);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const Bytes image = random_image(&random);
        expect_same_sections(image);
        const uint64_t bits = image.size() * uint64_t{8};
        for (int k = 0; k < 6 && bits > 0; ++k) {
            const uint64_t begin = random() % bits;
            const uint64_t end = begin + random() % (bits - begin + 1);
            expect_same_readings(image, section_between(begin, end, bits));
        }
    }
}

// Random data between leaders, where the framing bits read 1 about every other time: the count
// stops early, and must say what the whole count says right at the limit of one in 8 too.
TEST(FastScan, FramingBitsAtTheLimit) {
    std::mt19937 random(8);
    for (const Framing framing : {FRAMING_START_BEFORE, FRAMING_ZERO_AFTER}) {
        for (uint32_t groups : {7u, 8u, 9u, 16u, 17u, 64u, 65u}) {
            for (int ones = 0; ones <= 10; ++ones) {
                // `groups` 9-bit groups of random data with `ones` framing bits at 1.
                const uint64_t begin = 5;
                const uint64_t end = begin + uint64_t{groups} * 9;
                Bytes image(static_cast<size_t>(end / 8 + 2));
                for (uint8_t& b : image) b = static_cast<uint8_t>(random());
                const uint64_t framing_at = framing == FRAMING_START_BEFORE ? 0 : 8;
                for (uint32_t g = 0; g < groups; ++g) {
                    const uint64_t bit = begin + uint64_t{g} * 9 + framing_at;
                    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
                    if (static_cast<int>(g) < ones) image[bit / 8] = static_cast<uint8_t>(image[bit / 8] | mask);
                    else image[bit / 8] = static_cast<uint8_t>(image[bit / 8] & ~mask);
                }
                SCOPED_TRACE(std::string(framing_key(framing)) + " " + std::to_string(groups) + " groups, " +
                             std::to_string(ones) + " ones");
                expect_same_readings(image, section_between(begin, end, image.size() * uint64_t{8}));
            }
        }
    }
}

}  // namespace
