// Images held to what the machine's loader reads. The ROM loads a tape bit by bit and has no
// time-out: a bit that is missing at the end of a program makes it wait for ever, or, when another
// program follows, it takes that program's leader bits for the missing ones. So after each
// program's sync an image must hold every bit the tape holds, and nothing else but 0 bits up to
// the end of the last byte. A model of the loader reads the images as the machine would: CLOAD
// through the third 00 in a row, SYSTEM through the entry address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "decoder/format_cases.h"
#include "input/levels.h"
#include "input/wav_reader.h"
#include "analysis/file_analysis.h"
#include "shell/run.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// ---- The machine's loader --------------------------------------------------------------------

// An image as the loader's bit reader takes it: bit i is bit 7 - i % 8 of byte i / 8.
struct BitStream {
    const Bytes* image;
    size_t position;  // the next bit

    bool read(unsigned* bit) {
        if (position >= 8 * image->size()) return false;  // the machine would wait here for ever
        *bit = ((*image)[position / 8] >> (7 - position % 8)) & 1u;
        ++position;
        return true;
    }
    // A byte as the ROM reads it at 1500 baud: the start bit, read and ignored, then 8 bits, the
    // most significant first.
    bool read_byte(uint8_t* byte) {
        unsigned bit = 0;
        if (!read(&bit)) return false;
        unsigned value = 0;
        for (int i = 0; i < 8; ++i) {
            if (!read(&bit)) return false;
            value = (value << 1) | bit;
        }
        *byte = static_cast<uint8_t>(value);
        return true;
    }
};

// The leader check, 128 bit cells of the leader's 0, 1, 0, 1..., then the hunt for the sync byte:
// bits are shifted in one at a time until the last eight read 7F.
bool find_sync(BitStream* in) {
    unsigned bit = 0;
    unsigned previous = 2;
    int cells = 0;
    while (cells < 128) {
        if (!in->read(&bit)) return false;
        cells = bit != previous ? cells + 1 : 1;
        previous = bit;
    }
    uint8_t shift = 0;
    while (shift != 0x7F) {
        if (!in->read(&bit)) return false;
        shift = static_cast<uint8_t>((shift << 1) | bit);
    }
    return true;
}

struct LoadedBlock {
    uint16_t address = 0;
    Bytes data;
    bool checksum_good = false;
};

// What one load took from an image.
struct Loaded {
    bool done = false;         // false: the image ended before the loader had all its bits
    bool header_good = false;  // D3 D3 D3 for CLOAD, 55 for SYSTEM
    size_t data_bit = 0;       // the bit after the sync byte the loader found
    size_t end_bit = 0;        // the bit after the last one it read
    Bytes bytes;               // every byte read after the sync
    std::vector<LoadedBlock> blocks;
    uint16_t entry = 0;
};

// CLOAD: D3 D3 D3, the name byte, then every byte stored until three 00 in a row.
Loaded cload(const Bytes& image, size_t start_bit) {
    Loaded l;
    BitStream in{&image, start_bit};
    if (!find_sync(&in)) return l;
    l.data_bit = in.position;
    uint8_t byte = 0;
    for (int i = 0; i < 4; ++i) {
        if (!in.read_byte(&byte)) return l;
        l.bytes.push_back(byte);
    }
    l.header_good = l.bytes[0] == 0xD3 && l.bytes[1] == 0xD3 && l.bytes[2] == 0xD3;
    if (!l.header_good) {
        l.done = true;
        l.end_bit = in.position;
        return l;
    }
    for (int zeros = 0; zeros < 3;) {
        if (!in.read_byte(&byte)) return l;
        l.bytes.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    l.done = true;
    l.end_bit = in.position;
    return l;
}

// SYSTEM: 55, six name bytes, then 3C blocks (count, 00 meaning 256, address low and high, the
// data and a checksum of the address and data bytes) and other bytes skipped, until 78 and the
// entry address low, high.
Loaded system_load(const Bytes& image, size_t start_bit) {
    Loaded l;
    BitStream in{&image, start_bit};
    if (!find_sync(&in)) return l;
    l.data_bit = in.position;
    auto next = [&](uint8_t* byte) {
        if (!in.read_byte(byte)) return false;
        l.bytes.push_back(*byte);
        return true;
    };
    uint8_t byte = 0;
    if (!next(&byte)) return l;
    l.header_good = byte == 0x55;
    if (!l.header_good) {
        l.done = true;
        l.end_bit = in.position;
        return l;
    }
    for (int i = 0; i < 6; ++i) {
        if (!next(&byte)) return l;
    }
    for (;;) {
        if (!next(&byte)) return l;
        if (byte == 0x78) break;
        if (byte != 0x3C) continue;
        uint8_t count = 0, low = 0, high = 0;
        if (!next(&count) || !next(&low) || !next(&high)) return l;
        LoadedBlock block;
        block.address = static_cast<uint16_t>(low | high << 8);
        unsigned sum = low + high;
        for (int i = 0; i < (count == 0 ? 256 : count); ++i) {
            if (!next(&byte)) return l;
            block.data.push_back(byte);
            sum += byte;
        }
        if (!next(&byte)) return l;
        block.checksum_good = byte == (sum & 0xFF);
        l.blocks.push_back(block);
    }
    uint8_t low = 0, high = 0;
    if (!next(&low) || !next(&high)) return l;
    l.entry = static_cast<uint16_t>(low | high << 8);
    l.done = true;
    l.end_bit = in.position;
    return l;
}

// ---- The programs and their images -----------------------------------------------------------

struct TapeProgram {
    bool basic = true;
    Bytes data;  // the bytes after the sync
    std::vector<tapesynth::SystemBlock> blocks;
    uint16_t entry = 0;
};

// Where each program of an image starts: korvel writes 256 x 55 and 7F on a byte boundary.
std::vector<size_t> program_starts(const Bytes& image) {
    std::vector<size_t> starts;
    size_t run = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (image[i] == 0x7F && run >= 256) starts.push_back(i - 256);
        run = image[i] == 0x55 ? run + 1 : 0;
    }
    return starts;
}

// What a SYSTEM load got wrong, or nothing.
std::string system_verdict(const Loaded& l, const TapeProgram& p) {
    for (const LoadedBlock& b : l.blocks) {
        if (!b.checksum_good) return "bad checksum";
    }
    bool same = l.blocks.size() == p.blocks.size();
    for (size_t b = 0; same && b < l.blocks.size(); ++b) {
        same = l.blocks[b].address == p.blocks[b].address && l.blocks[b].data == p.blocks[b].data;
    }
    if (!same) return "wrong blocks";
    if (l.entry != p.entry) return "wrong entry";
    return "";
}

// What the machine makes of each program of an image, its loader started at the program's own
// leader: "loads" when it read the program whole, the right bytes, and was done before the next
// program's leader begins.
std::vector<std::string> loader_verdicts(const Bytes& image, const std::vector<TapeProgram>& programs) {
    const std::vector<size_t> starts = program_starts(image);
    std::vector<std::string> verdicts;
    for (size_t k = 0; k < programs.size(); ++k) {
        if (k >= starts.size()) {
            verdicts.push_back("no leader");
            continue;
        }
        const TapeProgram& p = programs[k];
        const size_t boundary = k + 1 < starts.size() ? 8 * starts[k + 1] : 8 * image.size();
        const Loaded l = p.basic ? cload(image, 8 * starts[k]) : system_load(image, 8 * starts[k]);
        if (!l.done) verdicts.push_back("waits for ever");
        else if (l.data_bit != 8 * (starts[k] + 257)) verdicts.push_back("missed its sync");
        else if (l.end_bit > boundary) verdicts.push_back("reads into the next program");
        else if (!l.header_good) verdicts.push_back("wrong header");
        else if (!p.basic && !system_verdict(l, p).empty()) verdicts.push_back(system_verdict(l, p));
        else if (l.bytes != p.data) verdicts.push_back("wrong bytes");
        else verdicts.push_back("loads");
    }
    return verdicts;
}

// The bits after a program's sync as the machine writes them: a 0 start bit before every byte,
// then its 8 bits, the most significant first.
std::vector<bool> framed_bits(const Bytes& data) {
    std::vector<bool> bits;
    for (uint8_t byte : data) {
        bits.push_back(false);
        for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
    }
    return bits;
}

enum Ending {
    EVERY_BIT,         // every bit, the last byte padded with 0 bits
    LAST_BIT_DROPPED,  // the old fault: each program's last bit lost, and the byte it would end
};

// The image of a tape: for every program 256 x 55, 7F, then its bits packed 8 to a byte, the
// first in bit 7.
Bytes image_of(const std::vector<TapeProgram>& programs, Ending ending) {
    Bytes image;
    for (const TapeProgram& p : programs) {
        image.insert(image.end(), 256, 0x55);
        image.push_back(0x7F);
        std::vector<bool> bits = framed_bits(p.data);
        if (ending == LAST_BIT_DROPPED) {
            bits.pop_back();
            bits.resize(bits.size() / 8 * 8);
        }
        for (size_t i = 0; i < bits.size(); i += 8) {
            unsigned byte = 0;
            for (size_t j = i; j < i + 8; ++j) byte = (byte << 1) | (j < bits.size() && bits[j] ? 1u : 0u);
            image.push_back(static_cast<uint8_t>(byte));
        }
    }
    return image;
}

// ---- The table of tapes ----------------------------------------------------------------------

// BASIC ends in 0 bits; a SYSTEM program ends with the low bit of its entry's high byte.
enum Kind { BASIC, SYSTEM_EVEN_ENTRY, SYSTEM_ODD_ENTRY };
const char* const KIND_NAMES[] = {"BASIC", "SYSTEM even entry", "SYSTEM odd entry"};

// Programs of n bytes, n mod 8 = `length_mod_8`: the 9n bits after the sync end at every place of
// the last byte of the image.
TapeProgram make_program(Kind kind, unsigned length_mod_8, unsigned variant) {
    TapeProgram p;
    if (kind == BASIC) {
        static const std::vector<std::vector<std::string>> LINES = {
            {"10 CLS", "20 PRINT \"HELLO, WORLD\"", "30 GOTO 20"},
            {"100 FOR I=1 TO 10", "110 PRINT I;TAB(10);I*I", "120 NEXT I", "130 END"},
            {"5 A$=INKEY$:IF A$=\"\" THEN 5 ELSE PRINT A$", "10 ' WAIT FOR A KEY", "20 DATA 1,2,3:READ X"},
        };
        for (size_t stars = 0; p.data.empty() || p.data.size() % 8 != length_mod_8; ++stars) {
            std::vector<std::string> lines = LINES[variant % LINES.size()];
            lines.push_back("1000 REM " + std::string(stars, '*'));
            p.data = tapesynth::basic_program(static_cast<char>('A' + variant % 26), lines, 0x43E9);
        }
        return p;
    }
    // The entry's high byte: even, or odd.
    static const uint8_t HIGH[2][4] = {{0x70, 0x5E, 0xE0, 0x42}, {0x71, 0x4F, 0xFF, 0x43}};
    const uint8_t high = HIGH[kind == SYSTEM_ODD_ENTRY ? 1 : 0][variant % 4];
    p.basic = false;
    p.entry = static_cast<uint16_t>(high << 8 | (0x2D + 7 * variant) % 256);
    uint16_t address = static_cast<uint16_t>(0x7000 + 0x100 * (variant % 8));
    if (variant % 3 == 0) {  // a block of 256, its count 00
        p.blocks.push_back({address, sample_data(0xC3, 256, variant)});
        address = static_cast<uint16_t>(address + 256);
    }
    p.blocks.push_back({address, sample_data(0x21, 20 + variant % 7, variant + 1)});
    address = static_cast<uint16_t>(address + p.blocks.back().data.size());
    p.blocks.push_back({address, {}});
    for (uint8_t fill = 0; p.data.empty() || p.data.size() % 8 != length_mod_8; ++fill) {
        p.blocks.back().data.push_back(static_cast<uint8_t>(0xE5 + 11 * fill));
        p.data = tapesynth::system_program("GAME" + std::to_string(variant % 10), p.blocks, p.entry);
    }
    return p;
}

struct Format {
    uint32_t rate;
    unsigned bits;
    unsigned channels;
    tapesynth::SecondChannel second;
    bool inverted;  // the whole recording
};

// Every rate in 8 and 16 bits, mono and stereo (the second channel the same, inverted or silent),
// the recording upright and inverted.
const Format FORMATS[] = {
    {22050, 8, 1, tapesynth::SecondChannel::same, false},   {44100, 16, 2, tapesynth::SecondChannel::inverted, false},
    {48000, 8, 2, tapesynth::SecondChannel::same, true},    {96000, 16, 1, tapesynth::SecondChannel::same, true},
    {22050, 16, 2, tapesynth::SecondChannel::silent, true}, {44100, 8, 1, tapesynth::SecondChannel::same, true},
    {48000, 16, 1, tapesynth::SecondChannel::same, false},  {96000, 8, 2, tapesynth::SecondChannel::inverted, false},
};
constexpr size_t FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];

// Noise well under the trigger level (a tenth of the largest sample, about 0.062 here), from one
// sample to the next too: it makes no edge of its own, but goes below zero in the silences.
constexpr double AMPLITUDE = 0.6;
constexpr double WEAK_NOISE = 0.02;

struct ProgramCase {
    Kind kind;
    unsigned length_mod_8;
    bool inverted;  // the tone of this program, lower half first
};

struct TapeCase {
    unsigned index;
    std::string name;
    Format format;
    double noise;
    std::vector<ProgramCase> programs;
};

// The six ways a program can end (BASIC, SYSTEM with an even or odd entry high byte; the tone
// upright or inverted) at each of the 8 places of the last bit, with and without noise: one, two
// and three programs to a tape, each of the three ways alone, first, in the middle and last, and
// the formats in turn.
std::vector<TapeCase> tape_cases() {
    const ProgramCase ENDINGS[] = {
        {BASIC, 0, false}, {SYSTEM_EVEN_ENTRY, 0, true},  {SYSTEM_ODD_ENTRY, 0, false},
        {BASIC, 0, true},  {SYSTEM_EVEN_ENTRY, 0, false}, {SYSTEM_ODD_ENTRY, 0, true},
    };
    const char* SECOND_NAMES[] = {"same", "silent", "inverted"};
    std::vector<TapeCase> cases;
    for (double noise : {0.0, WEAK_NOISE}) {
        for (unsigned length_mod_8 = 0; length_mod_8 < 8; ++length_mod_8) {
            size_t next = length_mod_8 % 6;
            for (size_t count = 1; count <= 3; ++count) {
                TapeCase c;
                c.index = static_cast<unsigned>(cases.size());
                c.format = FORMATS[(cases.size() + (noise > 0 ? 3 : 0)) % FORMAT_COUNT];
                c.noise = noise;
                const Format& f = c.format;
                c.name = "tape " + std::to_string(cases.size()) + ": " + std::to_string(f.rate) + " Hz " +
                         std::to_string(f.bits) + "-bit " +
                         (f.channels == 1 ? std::string("mono")
                                          : std::string("stereo, second ") + SECOND_NAMES[static_cast<int>(f.second)]) +
                         (f.inverted ? ", inverted recording" : "") + (noise > 0 ? ", noise" : "") + ";";
                for (size_t i = 0; i < count; ++i) {
                    ProgramCase p = ENDINGS[next];
                    next = (next + 1) % 6;
                    p.length_mod_8 = length_mod_8;
                    c.programs.push_back(p);
                    c.name += std::string(" ") + KIND_NAMES[p.kind] + (p.inverted ? " inverted" : " upright") +
                              " n%8=" + std::to_string(length_mod_8) + ",";
                }
                c.name.pop_back();
                cases.push_back(c);
            }
        }
    }
    return cases;
}

std::vector<TapeProgram> programs_of(const TapeCase& c) {
    std::vector<TapeProgram> programs;
    for (const ProgramCase& p : c.programs) {
        programs.push_back(make_program(p.kind, p.length_mod_8, 3 * c.index + static_cast<unsigned>(programs.size())));
    }
    return programs;
}

std::vector<tapesynth::Program> recording_of(const TapeCase& c, const std::vector<TapeProgram>& programs) {
    std::vector<tapesynth::Program> recorded(programs.size());
    for (size_t k = 0; k < programs.size(); ++k) {
        tapesynth::Program& p = recorded[k];
        p.data = programs[k].data;
        p.framed = true;
        p.inverted = c.programs[k].inverted != c.format.inverted;  // the tone as the case says
    }
    return recorded;
}

tapesynth::Options options_of(const TapeCase& c) {
    tapesynth::Options o;
    o.sample_rate = c.format.rate;
    o.bits = c.format.bits;
    o.channels = c.format.channels;
    o.second_channel = c.format.second;
    o.inverted = c.format.inverted;
    o.amplitude = AMPLITUDE;
    o.noise = c.noise;
    o.seed = c.index + 1;
    return o;
}

std::vector<std::string> all_load(size_t n) { return std::vector<std::string>(n, "loads"); }

// ---- The model ---------------------------------------------------------------------------------

TEST(LoaderModel, ReadsEveryTapeWholeFromItsOwnBits) {
    const std::vector<TapeCase> cases = tape_cases();
    ASSERT_EQ(cases.size(), 48u);
    for (const TapeCase& c : cases) {
        const std::vector<TapeProgram> programs = programs_of(c);
        const std::vector<tapesynth::Program> recorded = recording_of(c, programs);
        for (size_t k = 0; k < programs.size(); ++k) {
            EXPECT_EQ(programs[k].data.size() % 8, c.programs[k].length_mod_8) << c.name;
            EXPECT_EQ(programs[k].basic, c.programs[k].kind == BASIC) << c.name;
            if (!programs[k].basic) {
                EXPECT_EQ(programs[k].entry >> 8 & 1, c.programs[k].kind == SYSTEM_ODD_ENTRY ? 1 : 0) << c.name;
            }
            EXPECT_EQ(framed_bits(programs[k].data), tapesynth::recorded_bits(recorded[k])) << c.name << ", " << k;
        }
        const Bytes image = image_of(programs, EVERY_BIT);
        EXPECT_EQ(program_starts(image).size(), programs.size()) << c.name;
        EXPECT_EQ(loader_verdicts(image, programs), all_load(programs.size())) << c.name;
    }
}

// The model's own checks: every fault it must see makes it say so, the old fault first.
TEST(LoaderModel, RefusesImagesThatLackBitsOrHoldWrongOnes) {
    struct Fault {
        const char* name;
        std::vector<ProgramCase> programs;
        Ending ending;
        long flip;  // a bit of the first program to invert, counted from its sync; < 0: from its end
        std::vector<std::string> verdicts;
    };
    const long NONE = 0;  // no bit is inverted (bit 0 is a start bit, which the loader ignores)
    const std::string ANY_FAULT = "anything but loads";
    const std::vector<Fault> faults = {
        {"a lone BASIC program without its last bit", {{BASIC, 3, false}}, LAST_BIT_DROPPED, NONE, {"waits for ever"}},
        {"a lone SYSTEM program without its last bit",
         {{SYSTEM_ODD_ENTRY, 0, false}},
         LAST_BIT_DROPPED,
         NONE,
         {"waits for ever"}},
        // One bit short: the next leader's first bit, a 0, completes the end marker.
        {"BASIC missing its last bit before another program",
         {{BASIC, 1, false}, {SYSTEM_EVEN_ENTRY, 5, false}},
         LAST_BIT_DROPPED,
         NONE,
         {"reads into the next program", "waits for ever"}},
        // Eight bits short: the end marker's last 00 reads as 55 from the next leader.
        {"BASIC missing its last byte before another program",
         {{BASIC, 0, false}, {BASIC, 4, false}},
         LAST_BIT_DROPPED,
         NONE,
         {ANY_FAULT, "waits for ever"}},
        // The entry address is always completed from the next leader.
        {"SYSTEM programs before another",
         {{SYSTEM_EVEN_ENTRY, 6, false}, {SYSTEM_ODD_ENTRY, 2, false}, {BASIC, 7, false}},
         LAST_BIT_DROPPED,
         NONE,
         {"reads into the next program", "reads into the next program", "waits for ever"}},
        {"every bit", {{BASIC, 5, false}, {SYSTEM_ODD_ENTRY, 5, true}}, EVERY_BIT, NONE, {"loads", "loads"}},
        {"the end marker's last bit a 1", {{BASIC, 6, false}}, EVERY_BIT, -1, {"waits for ever"}},
        {"a bit of a line number", {{BASIC, 2, false}}, EVERY_BIT, 9 * 12 + 5, {"wrong bytes"}},
        {"the entry's last bit", {{SYSTEM_ODD_ENTRY, 4, false}}, EVERY_BIT, -1, {"wrong entry"}},
        {"a bit of the entry's low byte", {{SYSTEM_EVEN_ENTRY, 4, false}}, EVERY_BIT, -13, {"wrong entry"}},
        {"a bit in a SYSTEM block", {{SYSTEM_ODD_ENTRY, 2, false}}, EVERY_BIT, 9 * 13 + 2, {"bad checksum"}},
        {"the SYSTEM header", {{SYSTEM_EVEN_ENTRY, 2, false}}, EVERY_BIT, 3, {"wrong header"}},
        {"the BASIC header", {{BASIC, 2, false}}, EVERY_BIT, 9 * 2 + 8, {"wrong header"}},
        {"a start bit", {{SYSTEM_EVEN_ENTRY, 2, false}}, EVERY_BIT, 9 * 13, {"loads"}},
    };
    for (const Fault& f : faults) {
        std::vector<TapeProgram> programs;
        for (const ProgramCase& p : f.programs) {
            programs.push_back(make_program(p.kind, p.length_mod_8, static_cast<unsigned>(programs.size())));
        }
        Bytes image = image_of(programs, f.ending);
        if (f.flip != NONE) {
            const long bits = 9 * static_cast<long>(programs[0].data.size());
            const size_t bit = 8 * 257 + static_cast<size_t>(f.flip < 0 ? bits + f.flip : f.flip);
            image[bit / 8] = static_cast<uint8_t>(image[bit / 8] ^ (0x80 >> bit % 8));
        }
        const std::vector<std::string> verdicts = loader_verdicts(image, programs);
        ASSERT_EQ(verdicts.size(), f.verdicts.size()) << f.name;
        for (size_t k = 0; k < verdicts.size(); ++k) {
            if (f.verdicts[k] == ANY_FAULT) EXPECT_NE(verdicts[k], "loads") << f.name << ", program " << k;
            else EXPECT_EQ(verdicts[k], f.verdicts[k]) << f.name << ", program " << k;
        }
    }
}

// ---- korvel's images ---------------------------------------------------------------------------

TEST(LoaderDecoded, ImagesHoldEveryBitAndLoadWhole) {
    for (const TapeCase& c : tape_cases()) {
        const std::vector<TapeProgram> programs = programs_of(c);
        const Bytes wav = tapesynth::synthesize_wav(recording_of(c, programs), options_of(c));
        const DecodeOutcome decoded = decode_wav(FAST_PATH, wav);
        EXPECT_EQ(decoded.result.programs_found, static_cast<int32_t>(programs.size())) << c.name;
        EXPECT_EQ(first_difference(decoded.image, image_of(programs, EVERY_BIT)), "same") << c.name;
        EXPECT_EQ(loader_verdicts(decoded.image, programs), all_load(programs.size())) << c.name;
    }
}

TEST(LoaderDecoded, ReferenceDecoderGivesTheSameImages) {
    const std::vector<TapeCase> cases = tape_cases();
    for (size_t i = 0; i < cases.size(); i += 5) {
        const TapeCase& c = cases[i];
        const std::vector<TapeProgram> programs = programs_of(c);
        const Bytes wav = tapesynth::synthesize_wav(recording_of(c, programs), options_of(c));
        const DecodeOutcome decoded = decode_wav(REFERENCE, wav);
        EXPECT_EQ(first_difference(decoded.image, image_of(programs, EVERY_BIT)), "same") << c.name;
        EXPECT_EQ(loader_verdicts(decoded.image, programs), all_load(programs.size())) << c.name;
    }
}

// After a program's last cycle the noise of the silence goes below zero at random frames, and
// which frame it is must not matter: many draws of it, each way a program can end, each polarity
// and rate. Short leaders keep the tapes short; the image has its 256 x 55 whatever the tape had.
TEST(LoaderDecoded, NoiseAfterTheLastCycleChangesNothing) {
    for (uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
        for (Kind kind : {BASIC, SYSTEM_EVEN_ENTRY, SYSTEM_ODD_ENTRY}) {
            for (bool inverted : {false, true}) {
                for (unsigned draw = 0; draw < 16; ++draw) {
                    const std::vector<TapeProgram> programs = {make_program(kind, draw % 8, 3 * draw + 1)};
                    tapesynth::Program p;
                    p.data = programs[0].data;
                    p.framed = true;
                    p.leader_bytes = 32;
                    p.inverted = inverted;
                    tapesynth::Options o;
                    o.sample_rate = rate;
                    o.amplitude = AMPLITUDE;
                    o.noise = WEAK_NOISE;
                    o.seed = 1000 + 97 * draw + rate;
                    const DecodeOutcome decoded = decode_wav(FAST_PATH, tapesynth::synthesize_wav({p}, o));
                    const std::string name = std::to_string(rate) + " Hz, " + KIND_NAMES[kind] +
                                             (inverted ? ", inverted" : ", upright") +
                                             ", n%8=" + std::to_string(draw % 8) + ", seed " + std::to_string(o.seed);
                    EXPECT_EQ(first_difference(decoded.image, image_of(programs, EVERY_BIT)), "same") << name;
                    EXPECT_EQ(loader_verdicts(decoded.image, programs), all_load(1)) << name;
                }
            }
        }
    }
}

// ---- Worn recordings -------------------------------------------------------------------------

// What wears a recording: noise throughout or only after the program, a DC offset, halves of
// unequal height.
struct Wear {
    const char* name;
    double noise;
    bool noise_after_only;  // noise from the program's last cycle on, none before
    double dc;
    double lower_scale;  // the lower halves' height, of the upper halves'
    double upper_scale;
};

const Wear WEARS[] = {
    {"clean", 0, false, 0, 1, 1},
    {"noise 0.02", 0.02, false, 0, 1, 1},
    {"noise 0.04", 0.04, false, 0, 1, 1},
    {"noise 0.06", 0.06, false, 0, 1, 1},
    {"noise 0.08", 0.08, false, 0, 1, 1},
    {"noise 0.1", 0.1, false, 0, 1, 1},
    {"noise 0.06 after the program", 0.06, true, 0, 1, 1},
    {"noise 0.1 after the program", 0.1, true, 0, 1, 1},
    {"DC -0.3", 0.01, false, -0.3, 1, 1},
    {"DC -0.15", 0.01, false, -0.15, 1, 1},
    {"DC +0.15", 0.01, false, 0.15, 1, 1},
    {"DC +0.3", 0.01, false, 0.3, 1, 1},
    {"lower halves at 0.4", 0.01, false, 0, 0.4, 1},
    {"upper halves at 0.4", 0.01, false, 0, 1, 0.4},
};

// A program's level of wear and its recording format.
struct WornCase {
    Kind kind;
    unsigned variant;
    const Wear* wear;
    uint32_t rate;
    unsigned bits;
    bool inverted;
    unsigned seed;
};

std::string worn_name(const WornCase& c) {
    return std::string(KIND_NAMES[c.kind]) + ", " + c.wear->name + ", " + std::to_string(c.rate) + " Hz " +
           std::to_string(c.bits) + "-bit" + (c.inverted ? ", inverted" : "") + ", seed " + std::to_string(c.seed);
}

// The recording of one worn program, as a WAV file.
Bytes worn_recording(const WornCase& c, TapeProgram program) {
    tapesynth::Program p;
    p.data.swap(program.data);
    p.framed = true;
    tapesynth::Options o;
    o.sample_rate = c.rate;
    o.inverted = c.inverted;
    o.amplitude = 0.5;
    o.dc_offset = c.wear->dc;
    o.noise = c.wear->noise_after_only ? 0 : c.wear->noise;
    o.seed = c.seed;
    std::vector<int16_t> levels = tapesynth::synthesize_levels({p}, o);
    size_t last = 0;  // the program's last frame of signal
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] > 1000 || levels[i] < -1000) last = i;
    }
    Random noise(c.seed);
    for (size_t i = 0; i < levels.size(); ++i) {
        double v = levels[i];
        const double tone = v - c.wear->dc * 32768;
        if (c.wear->lower_scale != 1 && tone < 0) v = c.wear->dc * 32768 + tone * c.wear->lower_scale;
        if (c.wear->upper_scale != 1 && tone > 0) v = c.wear->dc * 32768 + tone * c.wear->upper_scale;
        if (c.wear->noise_after_only && i > last) v += (noise.between(-1000, 1000) / 1000.0) * c.wear->noise * 32768;
        levels[i] = clamp16(static_cast<int>(v < 0 ? v - 0.5 : v + 0.5));
    }
    Bytes frames;
    for (int16_t l : levels) {
        if (c.bits == 16) append_le16(&frames, static_cast<uint16_t>(l));
        else frames.push_back(static_cast<uint8_t>((l >> 8) + 128));
    }
    return tapesynth::wav_file(frames, c.rate, c.bits, 1);
}

struct WornOutcome {
    std::string verdict;  // the loader's
    ProgramState state = STATE_UNKNOWN;
    bool found = false;  // korvel wrote an image
};

void keep_state(void* data, const FileReport& tape) {
    WornOutcome* outcome = static_cast<WornOutcome*>(data);
    if (!tape.programs.empty()) outcome->state = tape.programs.front().state;
}

// korvel's run on the recording: the image it writes as the machine loads it, and the state its
// box gives the program.
WornOutcome convert_worn(const WornCase& c) {
    const TapeProgram program = make_program(c.kind, c.variant % 8, c.variant);
    TempDir dir;
    write_file(dir.file("t.wav"), worn_recording(c, program));
    InDir in(dir.path());
    BoxRecorder boxes;
    RunPlatform platform;
    platform.show_box = boxes.presenter();
    WornOutcome outcome;
    platform.analysed = keep_state;
    platform.analysis_data = &outcome;
    if (run_korvel("t", platform) != EXIT_OK) return outcome;
    outcome.found = true;
    outcome.verdict = loader_verdicts(read_file(dir.file("t.cas")), {program}).front();
    return outcome;
}

// Every program of a worn recording loads as the tape holds it, or is not called intact: a wrong
// entry address or end marker is never passed as intact. Up to noise 0.06, at DC offsets up to
// 0.3 and with halves of unequal height, every image loads at 44,100 and 48,000 frames a second,
// and at 22,050 but for the largest offset below zero. (At 96,000 frames a second noise makes
// the first bit's long first half cross zero and back; at 11,025 the halves are a few frames.)
TEST(LoaderDecoded, WornRecordingsLoadOrAreNotCalledIntact) {
    const struct {
        uint32_t rate;
        unsigned bits;
    } FORMATS_WORN[] = {{11025, 16}, {22050, 8}, {44100, 16}, {44100, 8}, {48000, 16}, {96000, 16}};
    std::map<std::string, int> tally;
    unsigned variant = 0;
    for (const Wear& wear : WEARS) {
        for (const auto& f : FORMATS_WORN) {
            for (Kind kind : {BASIC, SYSTEM_EVEN_ENTRY, SYSTEM_ODD_ENTRY}) {
                for (bool inverted : {false, true}) {
                    const WornCase c{kind, ++variant, &wear, f.rate, f.bits, inverted, variant};
                    const WornOutcome o = convert_worn(c);
                    const bool loads = o.found && o.verdict == "loads";
                    tally[std::string(wear.name) + (loads ? ": loads" : ": does not load") + ", " +
                          (o.found ? state_name(o.state) : "no image")]++;
                    if (!loads) {
                        EXPECT_NE(o.state, STATE_INTACT) << worn_name(c) << ": " << o.verdict;
                    }
                    // At 22,050 frames a second a DC offset of 0.3 below zero puts the timed
                    // transition so far into each upper half that the leader's pairs of cycles no
                    // longer all differ: no leader is found there, and nothing is written.
                    const bool must_load =
                        wear.noise <= 0.06 && f.rate >= 22050 && f.rate <= 48000 && !(f.rate < 44100 && wear.dc < -0.2);
                    if (must_load) {
                        EXPECT_TRUE(loads) << worn_name(c) << ": " << o.verdict;
                    }
                }
            }
        }
    }
    for (const auto& t : tally) std::printf("  %s: %d\n", t.first.c_str(), t.second);
}

}  // namespace
