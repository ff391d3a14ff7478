// The sections of a tape image and their framings, at 1500 and at 500 baud.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/programs.h"
#include "analysis/tape_scan.h"
#include "list/report.h"
#include "analysis/analysis_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// ---- sections and framings ----

TEST(Framing, EachFramingIsFoundAndReadBack) {
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
    // The shortest sample, one block of three bytes. A framing is judged on the bits of the data,
    // so a short program gives a wrong framing the fewest chances to miss.
    const Bytes tiny = tapesynth::system_program("GAME", {{0x7000, {1, 2, 3}}}, 0x7000);
    // Each image holds every bit, the last byte completed with 0 bits where the bits do not
    // fill it: those are no data, and no framing but the one written shows a header.
    const struct {
        const char* what;
        Bytes image;
        // The framing the analysis must choose by itself: analyse gets the image alone, with no
        // hint of how it was written.
        Framing framing;
        Bytes data;
    } cases[] = {
        {"machine, BASIC", korvel_image({framed(basic)}), FRAMING_START_BEFORE, basic},
        {"machine, SYSTEM", korvel_image({framed(game)}), FRAMING_START_BEFORE, game},
        {"machine, short SYSTEM", korvel_image({framed(tiny)}), FRAMING_START_BEFORE, tiny},
        {"zero after, BASIC", zero_after_image(basic), FRAMING_ZERO_AFTER, basic},
        {"zero after, SYSTEM", zero_after_image(game), FRAMING_ZERO_AFTER, game},
        {"aligned, BASIC", aligned_image(basic), FRAMING_ALIGNED, basic},
        {"aligned, SYSTEM", aligned_image(game), FRAMING_ALIGNED, game},
        // Short enough that its bits read as a zero after each byte too, with two misses.
        {"aligned, short SYSTEM", aligned_image(tiny), FRAMING_ALIGNED, tiny},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProgramReport> programs = analyse(c.image);
        // An assertion that stops the test, since programs[0] below would read past the end of an
        // empty result.
        ASSERT_EQ(programs.size(), 1u);
        const ProgramReport& p = programs[0];
        EXPECT_EQ(p.data.framing, c.framing);
        EXPECT_EQ(p.section.leader_bit, 0u);
        // Positions in a section count bits from the start of the image. The leader takes 256
        // bytes, so the sync byte's first bit is bit 2048.
        EXPECT_EQ(p.section.sync_bit, 256u * 8);
        EXPECT_EQ(p.data.bytes, c.data);
        // The filling bits must not pass for the start of another byte. With a start bit before
        // each byte, 18 bytes take 162 bits, which is 20 image bytes and 2 bits more, so six 0
        // bits fill the last one.
        EXPECT_EQ(p.data.partial_value, 0);
        EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
        EXPECT_TRUE(p.problems.empty()) << problems_of(p);
        EXPECT_EQ(p.length, c.data.size());
        EXPECT_EQ(p.trailing_bytes, 0u);
        EXPECT_FALSE(p.last_byte_cut);
    }
}

TEST(Framing, SyncAtAnyBitOffset) {
    for (unsigned shift : {1u, 3u, 7u}) {
        // The whole stream a few bits later: zeros in front, the bits moved along.
        const Bytes aligned = zero_after_image(game_system());
        // One byte longer than the original, since a shift of up to 7 bits pushes the end of the
        // last byte into a new one.
        Bytes shifted(aligned.size() + 1, 0);
        for (size_t i = 0; i < aligned.size() * 8; ++i) {
            if (image_bit(aligned.data(), i)) {
                const size_t at = i + shift;
                // Bits are numbered from the high end of each byte, as image_bit is used here.
                // With a shift of 3, bit 6 goes to bit 9, which is mask 0x40 in byte 1.
                shifted[at / 8] = static_cast<uint8_t>(shifted[at / 8] | (0x80 >> (at % 8)));
            }
        }
        const std::vector<ProgramReport> programs = analyse(shifted);
        ASSERT_EQ(programs.size(), 1u) << shift;
        // The leading zeros are not counted as leader or sync: with a shift of 3 the sync byte is
        // expected at bit 2051, not rounded to a byte.
        EXPECT_EQ(programs[0].section.sync_bit, 256u * 8 + shift);
        EXPECT_EQ(programs[0].type, TYPE_SYSTEM);
        EXPECT_EQ(programs[0].state, STATE_INTACT) << problems_of(programs[0]);
    }
}

// ---- 500 baud ----

TEST(SlowSpeed, ProgramsOfA500BaudImage) {
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
    // A block whose count byte is 00 holds 256 bytes, as the ROM reads it; here the block meant
    // as empty swallows what follows, and the program ends without an end record.
    const Bytes empty_block = {0x55, 'E', 'M', 'P', 'T', 'Y', ' ', 0x3C, 0x00, 0xC6, 0x00, 0xC6, 0x78, 0x00, 0x52};
    const struct {
        const char* what;
        Bytes image;
        // Where the sync byte's first bit must be found: the leader's bytes times 8, plus the bits
        // the image was moved. 83 leader bytes give 664; 128 bytes moved along by 7 bits give
        // 1031.
        uint64_t sync_bit;
        ProgramType type;
        const char* name;
        ProgramState state;
        Bytes data;
    } cases[] = {
        {"BASIC, Model I leader", slow_image(basic, 255), 255 * 8, TYPE_BASIC, "H", STATE_INTACT, basic},
        {"SYSTEM, Model III leader", slow_image(game, 83), 83 * 8, TYPE_SYSTEM, "GAME", STATE_INTACT, game},
        {"SYSTEM, 3 bits along", shifted_bits(slow_image(game), 3), 256 * 8 + 3, TYPE_SYSTEM, "GAME", STATE_INTACT,
         game},
        {"BASIC, 7 bits along", shifted_bits(slow_image(basic, 128), 7), 128 * 8 + 7, TYPE_BASIC, "H", STATE_INTACT,
         basic},
        {"count 00", slow_image(empty_block), 256 * 8, TYPE_SYSTEM, "EMPTY", STATE_DAMAGED, empty_block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProgramReport> programs = analyse(c.image);
        ASSERT_EQ(programs.size(), 1u);
        const ProgramReport& p = programs[0];
        EXPECT_EQ(p.section.speed, SPEED_500);
        EXPECT_EQ(p.section.sync_bit, c.sync_bit);
        // The bytes at this speed follow one another with no start bit. Where the image is moved
        // by 3 or 7 bits, aligned therefore means aligned to the sync byte, not to the image's own
        // bytes.
        EXPECT_EQ(p.data.framing, FRAMING_ALIGNED);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.state, c.state) << problems_of(p);
        // Compared for the damaged program too: the bytes that were read stay in the report even
        // when the program does not end properly.
        EXPECT_EQ(p.data.bytes, c.data);
        if (c.state == STATE_INTACT) {
            EXPECT_TRUE(p.problems.empty()) << problems_of(p);
        }
    }
    // Taken by value, because the vector that analyse returns is gone at the end of this statement
    // and a reference to its element would dangle.
    const ProgramReport empty = analyse(slow_image(empty_block))[0];
    ASSERT_EQ(empty.system.blocks.size(), 1u);
    // The count is reported as the 256 bytes it stands for, not as the 0 on the tape, so it needs
    // a type wider than a byte.
    EXPECT_EQ(empty.system.blocks[0].count, 256);
    // The two bytes after the count, C6 00, are the address with its low byte first.
    EXPECT_EQ(empty.system.blocks[0].address, 0x00C6);
    // Only C6 78 00 52 are left after the address, four bytes where the block calls for 256 and a
    // checksum.
    EXPECT_FALSE(empty.system.blocks[0].complete);
}

TEST(SlowSpeed, BothSpeedsInOneImageAndTheReport) {
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
    // A slow program, a fast one, then a slow one, so the speed has to change in both directions
    // within one image.
    Bytes image = slow_image(game);
    const Bytes fast = korvel_image({framed(basic)});
    image.insert(image.end(), fast.begin(), fast.end());
    const Bytes slow = slow_image(basic);
    image.insert(image.end(), slow.begin(), slow.end());
    FileReport file;
    file.path = "mixed.cas";
    file.image = image;
    analyse_file(&file);
    ASSERT_EQ(file.programs.size(), 3u);
    const Speed speeds[] = {SPEED_500, SPEED_1500, SPEED_500};
    // In the order the programs were joined above; speeds and data are matched to the reports by
    // index.
    const Bytes* data[] = {&game, &basic, &basic};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(file.programs[k].section.speed, speeds[k]) << k;
        EXPECT_EQ(file.programs[k].data.bytes, *data[k]) << k;
        EXPECT_EQ(file.programs[k].state, STATE_INTACT) << problems_of(file.programs[k]);
    }
    const std::string text = text_report(file);
    // The spaces are part of the match, so a change to the column widths, or to the number of
    // digits in a sample's size, can make this fail though the analysis is right.
    EXPECT_NE(text.find("  1       0  aligned    SYSTEM  GAME    " + std::to_string(game.size()) + "   500  intact"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("start bit  BASIC   H        " + std::to_string(basic.size()) + "  1500  intact"),
              std::string::npos)
        << text;
    const std::string json = json_report(file, JsonExtras());
    // The two searches cannot count each other's entries: the key, colon and space come right
    // before the digits, so 500 does not match within 1500.
    EXPECT_EQ(count_of_text(json, "\"speed\": 500"), 2u) << json;
    EXPECT_EQ(count_of_text(json, "\"speed\": 1500"), 1u) << json;
}

TEST(SlowSpeed, AProgramThatEndsInZerosBeforeALeader) {
    // The end of a BASIC program, 00 00 00, reads as the start of the next leader's zeros.
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
    for (size_t leader : {83u, 255u}) {
        SCOPED_TRACE(leader);
        Bytes image = slow_image(basic, leader);
        const Bytes next = slow_image(game, leader);
        image.insert(image.end(), next.begin(), next.end());
        const std::vector<ProgramReport> programs = analyse(image);
        ASSERT_EQ(programs.size(), 2u);
        EXPECT_EQ(programs[0].data.bytes, basic);
        EXPECT_EQ(programs[0].state, STATE_INTACT) << problems_of(programs[0]);
        EXPECT_TRUE(programs[0].problems.empty()) << problems_of(programs[0]);
        // The second leader must begin after the first program's leader, one sync byte and all its
        // data. For a 30-byte program and a leader of 83 that is (83 + 1 + 30) * 8 = 912; taking
        // the three final zeros into the leader would give 888 and cut the program short.
        EXPECT_EQ(programs[1].section.leader_bit, (leader + 1 + basic.size()) * 8);
        EXPECT_EQ(programs[1].data.bytes, game);
        EXPECT_EQ(programs[1].state, STATE_INTACT) << problems_of(programs[1]);
    }
}

TEST(SlowSpeed, ZerosAndA5InsideAProgramAreData) {
    // Zeros followed by A5 in a block read as a 500-baud leader and sync; the program read on
    // through them ends whole, so it is one program.
    Bytes zeros(200, 0);
    // 203 bytes in all, which still fit one block.
    zeros.insert(zeros.end(), {0xA5, 0x01, 0x02});
    // The false leader and sync stand in the first block and again in the last, with a plain block
    // between, so reading on must succeed past both of them.
    const Bytes tricky =
        tapesynth::system_program("ZERO", {{0x7000, zeros}, {0x7100, {0x3E}}, {0x7200, zeros}}, 0x7000);
    const struct {
        const char* what;
        Bytes image;
        Speed speed;
    } cases[] = {
        {"500 baud", slow_image(tricky), SPEED_500},
        {"1500 baud", korvel_image({framed(tricky)}), SPEED_1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the test itself: if the raw search found just one section, the checks below would
        // pass without anything having been joined. At 1500 baud the start bits are 0 as well, so
        // the 200 zero bytes become an unbroken run of 1800 zero bits before A5.
        EXPECT_GT(find_sections(c.image.data(), c.image.size()).size(), 1u);  // the zeros and A5 are found
        const std::vector<ProgramReport> programs = analyse(c.image);
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(programs[0].section.speed, c.speed);
        EXPECT_EQ(programs[0].state, STATE_INTACT) << problems_of(programs[0]);
        EXPECT_EQ(programs[0].data.bytes, tricky);
    }
    // A program that follows such a one is still found.
    Bytes two = slow_image(tricky);
    const Bytes basic = slow_image(hello_basic());
    two.insert(two.end(), basic.begin(), basic.end());
    const std::vector<ProgramReport> programs = analyse(two);
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].data.bytes, tricky);
    EXPECT_EQ(programs[1].data.bytes, hello_basic());
    // Numbers are given to programs, not to the sections found: the false leaders inside the first
    // program use up none.
    EXPECT_EQ(programs[1].number, 2u);
}

// A SYSTEM block may hold eight 55 bytes then 7F, a high-speed leader and sync byte by their bits;
// inside a 500-baud program they are data, as the machine's loader reads them, at any place of
// any block, in programs of random blocks. A 1500-baud program after the 500-baud one (an image
// of both speeds) is still found, and so is a 500-baud program after it.
TEST(SlowSpeed, AHighSpeedLeaderInsideA500BaudProgramIsData) {
    // A fixed seed, so each run builds the same programs and a failing round can be repeated. The
    // state is not reset between rounds: adding or removing one draw changes all the blocks that
    // follow.
    uint32_t x = 2024;
    auto next = [&x]() {
        // The product wraps modulo 2^32, as unsigned arithmetic does. The low 8 bits are dropped
        // because in such a generator they repeat after short periods, and the remainders taken
        // below depend on the low bits.
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    const Bytes fast_leader = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x7F};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::vector<tapesynth::SystemBlock> blocks;
        const size_t count = 1 + next() % 5;
        for (size_t b = 0; b < count; ++b) {
            tapesynth::SystemBlock block;
            // Blocks start 0x100 apart and hold at most 256 bytes before the insertion and after
            // the cut, so they never overlap; a fifth one starts at 0x7400.
            block.address = static_cast<uint16_t>(0x7000 + 0x100 * b);
            const size_t n = 1 + next() % 256;
            for (size_t i = 0; i < n; ++i) block.data.push_back(static_cast<uint8_t>(next()));
            blocks.push_back(block);
        }
        // The leader and 7F at a random place of a random block, cut to its 256 bytes.
        tapesynth::SystemBlock& chosen = blocks[next() % count];
        // The + 1 lets the place be the very end of the block, right before its checksum.
        const size_t at = next() % (chosen.data.size() + 1);
        chosen.data.insert(chosen.data.begin() + static_cast<long>(at), fast_leader.begin(), fast_leader.end());
        // A block's count is one byte, with 00 for 256, so more cannot be written. The cut may
        // take part of the leader: put at 250 in a full block, only six of its nine bytes remain.
        if (chosen.data.size() > 256) chosen.data.resize(256);
        const Bytes program = tapesynth::system_program("GAME", blocks, 0x7000);
        // Odd rounds use the 83-byte leader and even rounds the 255-byte one.
        const Bytes image = slow_image(program, round % 2 ? 83 : 255);
        const std::vector<ProgramReport> programs = analyse(image);
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(programs[0].section.speed, SPEED_500);
        EXPECT_EQ(programs[0].state, STATE_INTACT) << problems_of(programs[0]);
        EXPECT_EQ(programs[0].data.bytes, program);

        // The other half of the rule: an analysis that ignored high-speed leaders altogether once
        // a 500-baud program had begun would pass the checks above and fail here.
        Bytes mixed = image;
        const Bytes fast = korvel_image({framed(hello_basic())});
        mixed.insert(mixed.end(), fast.begin(), fast.end());
        const Bytes slow = slow_image(game_system());
        mixed.insert(mixed.end(), slow.begin(), slow.end());
        const std::vector<ProgramReport> three = analyse(mixed);
        ASSERT_EQ(three.size(), 3u);
        EXPECT_EQ(three[0].data.bytes, program);
        EXPECT_EQ(three[1].section.speed, SPEED_1500);
        EXPECT_EQ(three[1].data.bytes, hello_basic());
        EXPECT_EQ(three[2].data.bytes, game_system());
        for (const ProgramReport& p : three) EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
    }
}

TEST(Sections, ProgramsSplitAtEachLeader) {
    const Bytes basic = hello_basic();
    const std::vector<tapesynth::Program> tape = {framed(basic), framed(game_system()), framed(basic)};
    const Bytes image = korvel_image(tape);
    const std::vector<ProgramReport> programs = analyse(image);
    ASSERT_EQ(programs.size(), 3u);
    // Each program is encoded alone to learn its size. The sums work as offsets because an encoded
    // program fills whole bytes, so the next leader begins on a byte boundary.
    const size_t first_size = korvel_image({tape[0]}).size();
    const size_t second_size = korvel_image({tape[1]}).size();
    EXPECT_EQ(programs[1].section.leader_bit, first_size * 8);
    EXPECT_EQ(programs[2].section.leader_bit, (first_size + second_size) * 8);
    // The end is exclusive and includes the filling bits: it is the same bit at which the next
    // leader begins, and for the last program the end of the image.
    EXPECT_EQ(programs[0].section.data_end_bit, first_size * 8);
    EXPECT_EQ(programs[2].section.data_end_bit, image.size() * 8);
    for (const ProgramReport& p : programs) {
        EXPECT_EQ(p.state, STATE_INTACT) << p.number << "\n" << problems_of(p);
        EXPECT_EQ(p.trailing_bytes, 0u);
    }
    EXPECT_EQ(programs[0].type, TYPE_BASIC);
    EXPECT_EQ(programs[1].type, TYPE_SYSTEM);
    EXPECT_EQ(programs[1].name, "GAME");
}

TEST(Sections, ImageCutInALeader) {
    const std::vector<tapesynth::Program> tape = {framed(hello_basic()), framed(game_system())};
    const Bytes whole = korvel_image(tape);
    const size_t second = korvel_image({tape[0]}).size();
    // From a short piece of the leader to all 256 bytes of it with the sync byte just missing.
    for (size_t leader_bytes : {size_t{8}, size_t{100}, size_t{256}}) {
        SCOPED_TRACE(leader_bytes);
        FileReport file;
        file.image.assign(whole.begin(), whole.begin() + long(second + leader_bytes));
        analyse_file(&file);
        // A leader alone makes no program; it is reported for the file instead.
        ASSERT_EQ(file.programs.size(), 1u);
        EXPECT_EQ(file.programs[0].state, STATE_INTACT) << problems_of(file.programs[0]);
        // The leader's bytes must not be counted as left over after the first program's data.
        EXPECT_EQ(file.programs[0].trailing_bytes, 0u);
        // A byte offset, unlike a section's leader_bit, which counts bits.
        EXPECT_EQ(file.lone_leader, static_cast<int64_t>(second));
        EXPECT_NE(
            text_report(file).find("warning: a leader without a sync byte at image offset " + std::to_string(second)),
            std::string::npos);
    }
    FileReport intact;
    intact.image = whole;
    analyse_file(&intact);
    // With the second sync byte present there is no lone leader, and -1 says so, since 0 would be
    // a valid offset.
    EXPECT_EQ(intact.lone_leader, -1);
}

}  // namespace
