// The records of BASIC data files (PRINT #-1) in tape images: each a section of its own, read as
// data when it is text ended by 0D, and the records in a row one data file under one number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_support.h"
#include "analysis/programs.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// 1500-baud records (or programs) as korvel writes their image, each with its leader and sync.
Bytes fast(const std::vector<Bytes>& sections) {
    std::vector<tapesynth::Program> programs;
    for (const Bytes& s : sections) programs.push_back(framed(s));
    return korvel_image(programs);
}

Bytes slow(const std::vector<Bytes>& sections) {
    Bytes out;
    for (const Bytes& s : sections) {
        const Bytes image = slow_image(s);
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The image with bit `bit` (0 = bit 7 of the first byte) set.
Bytes with_bit_set(Bytes image, size_t bit) {
    image[bit / 8] = static_cast<uint8_t>(image[bit / 8] | (0x80 >> (bit % 8)));
    return image;
}

struct Expected {
    ProgramType type;
    uint32_t number;
    uint32_t record;   // 0 for a program that is no data record
    uint32_t records;  // of its data file
    ProgramState state;
};

TEST(DataRecords, RecognisedAndGroupedIntoFiles) {
    const Bytes one = record(" 1 , 2 , 3 ");
    const Bytes quoted = record("\"SMITH, JOHN\", 42 ");
    // The start bit of the record's second byte read as 1: the first record leader and sync,
    // then byte 1's start bit at 9 bits in.
    const size_t second_start_bit = (LEADER_BYTES_WRITTEN + 1) * 8 + 9;
    const struct {
        const char* what;
        Bytes image;
        std::vector<Expected> programs;
    } cases[] = {
        {"one record", fast({one}), {{TYPE_DATA, 1, 1, 1, STATE_INTACT}}},
        {"several records, one data file",
         fast({one, quoted, record("LAST")}),
         {{TYPE_DATA, 1, 1, 3, STATE_INTACT}, {TYPE_DATA, 1, 2, 3, STATE_INTACT}, {TYPE_DATA, 1, 3, 3, STATE_INTACT}}},
        {"the shortest record: one character", fast({record("7")}), {{TYPE_DATA, 1, 1, 1, STATE_INTACT}}},
        {"a record that starts with U (55)", fast({record("USA,1")}), {{TYPE_DATA, 1, 1, 1, STATE_INTACT}}},
        {"a record between two programs",
         fast({hello_basic(), one, game_system()}),
         {{TYPE_BASIC, 1, 0, 0, STATE_INTACT},
          {TYPE_DATA, 2, 1, 1, STATE_INTACT},
          {TYPE_SYSTEM, 3, 0, 0, STATE_INTACT}}},
        {"a program between records: two data files",
         fast({one, one, hello_basic(), quoted}),
         {{TYPE_DATA, 1, 1, 2, STATE_INTACT},
          {TYPE_DATA, 1, 2, 2, STATE_INTACT},
          {TYPE_BASIC, 2, 0, 0, STATE_INTACT},
          {TYPE_DATA, 3, 1, 1, STATE_INTACT}}},
        {"unknown data between records: two data files",
         fast({one, Bytes{0x01, 0x02, 0x03, 0x04, 0xFE, 0x80, 0x90, 0xAA, 0x10}, one}),
         {{TYPE_DATA, 1, 1, 1, STATE_INTACT},
          {TYPE_UNKNOWN, 2, 0, 0, STATE_UNKNOWN},
          {TYPE_DATA, 3, 1, 1, STATE_INTACT}}},
        {"a byte that is not text: damaged", fast({record("ABCDEFG\xC1HIJ")}), {{TYPE_DATA, 1, 1, 1, STATE_DAMAGED}}},
        {"a start bit read as 1: damaged",
         with_bit_set(fast({one, quoted}), second_start_bit),
         {{TYPE_DATA, 1, 1, 2, STATE_DAMAGED}, {TYPE_DATA, 1, 2, 2, STATE_INTACT}}},
        {"text without a 0D stays unknown",
         fast({Bytes{'H', 'E', 'L', 'L', 'O', ',', '1', '2'}}),
         {{TYPE_UNKNOWN, 1, 0, 0, STATE_UNKNOWN}}},
        {"a 0D alone is no record", fast({record("")}), {{TYPE_UNKNOWN, 1, 0, 0, STATE_UNKNOWN}}},
        {"mostly not text stays unknown",
         fast({Bytes{'A', 0x81, 0x92, 'B', 0xE3, 0x0D}}),
         {{TYPE_UNKNOWN, 1, 0, 0, STATE_UNKNOWN}}},
        {"500 baud: several records",
         slow({one, quoted}),
         {{TYPE_DATA, 1, 1, 2, STATE_INTACT}, {TYPE_DATA, 1, 2, 2, STATE_INTACT}}},
        {"500 baud: a record between two programs",
         slow({hello_basic(), quoted, game_system()}),
         {{TYPE_BASIC, 1, 0, 0, STATE_INTACT},
          {TYPE_DATA, 2, 1, 1, STATE_INTACT},
          {TYPE_SYSTEM, 3, 0, 0, STATE_INTACT}}},
        {"records at two speeds: two data files",
         joined(fast({one}), slow({one})),
         {{TYPE_DATA, 1, 1, 1, STATE_INTACT}, {TYPE_DATA, 2, 1, 1, STATE_INTACT}}},
        {"a record with its bytes aligned", aligned_image(quoted), {{TYPE_DATA, 1, 1, 1, STATE_INTACT}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProgramReport> programs = analyse(c.image);
        ASSERT_EQ(programs.size(), c.programs.size());
        for (size_t k = 0; k < programs.size(); ++k) {
            SCOPED_TRACE("program " + std::to_string(k) + "\n" + problems_of(programs[k]));
            const Expected& e = c.programs[k];
            EXPECT_EQ(programs[k].type, e.type);
            EXPECT_EQ(programs[k].number, e.number);
            EXPECT_EQ(programs[k].data_record.record, e.record);
            EXPECT_EQ(programs[k].data_record.records, e.records);
            EXPECT_EQ(programs[k].state, e.state);
        }
    }
}

// What a record holds: its text up to the 0D, its items (a quoted comma none of theirs), the
// framing the machine writes, and the problems of a damaged one at the byte where they lie.
TEST(DataRecords, TextItemsAndProblems) {
    const struct {
        const char* what;
        Bytes image;
        uint32_t text_end;
        uint32_t items;
        Framing framing;
        int64_t problem_byte;  // -1 for none
        const char* problem;
        bool damage;
    } cases[] = {
        {"items", fast({record(" 1 , 2 , 3 ")}), 11, 3, FRAMING_START_BEFORE, -1, "", false},
        {"a quoted comma", fast({record("\"SMITH, JOHN\",42")}), 16, 2, FRAMING_START_BEFORE, -1, "", false},
        {"one item", slow({record("HELLO")}), 5, 1, FRAMING_ALIGNED, -1, "", false},
        {"a byte not text", fast({record("AB,CDEFG\xC1HIJ")}), 12, 2, FRAMING_START_BEFORE, 8,
         "a byte of the record is not text: {C1}", true},
        {"an open quote", fast({record("\"ABC,DEF")}), 8, 1, FRAMING_START_BEFORE, 8,
         "the record ends inside a quoted string", false},
        {"bytes after the 0D", fast({joined(record("A,B"), Bytes{'X', 'Y'})}), 3, 2, FRAMING_START_BEFORE, 4,
         "2 bytes after the end of the record", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProgramReport> programs = analyse(c.image);
        ASSERT_EQ(programs.size(), 1u);
        const ProgramReport& p = programs[0];
        ASSERT_EQ(p.type, TYPE_DATA) << problems_of(p);
        EXPECT_EQ(p.data_record.text_end, c.text_end);
        EXPECT_EQ(p.length, c.text_end + 1);
        EXPECT_EQ(p.data_record.items, c.items);
        EXPECT_EQ(p.data.framing, c.framing);
        if (c.problem_byte < 0) {
            EXPECT_TRUE(p.problems.empty()) << problems_of(p);
            continue;
        }
        ASSERT_EQ(p.problems.size(), 1u) << problems_of(p);
        EXPECT_EQ(p.problems[0].text, c.problem);
        EXPECT_EQ(p.problems[0].byte, c.problem_byte);
        EXPECT_EQ(p.problems[0].damage, c.damage);
    }
}

}  // namespace
