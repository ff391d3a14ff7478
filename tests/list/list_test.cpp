// korvel-list's analysis over byte buffers: the token table and the lister, the framings, the
// checks of BASIC and SYSTEM programs, and recordings decoded in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/decoder_support.h"
#include "input/levels.h"
#include "list/basic_listing.h"
#include "analysis/programs.h"
#include "analysis/recording_scan.h"
#include "list/report.h"
#include "list/list_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// Returns the list of programs and nothing else. Tests that need the lone leader, the report text
// or the exit code fill a FileReport and run analyse_file on it instead.
std::vector<ProgramReport> analyse(const Bytes& image) { return analyse_image(image.data(), image.size()); }

// Reads a 16-bit value stored low byte first, so 00 70 gives 0x7000. The caller must make sure
// that at + 1 still lies inside the buffer, since operator[] does not check it.
uint16_t le16_at(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The severity has to match as well as the text: a warning with the right words does not count
// while damage is left at its default of true. A test that expects a warning must therefore pass
// false.
bool has_problem(const ProgramReport& p, const std::string& part, bool damage = true) {
    for (const Problem& problem : p.problems) {
        if (problem.damage == damage && problem.text.find(part) != std::string::npos) return true;
    }
    return false;
}

// The search goes on one character after the last hit, not after its end, so overlapping hits
// count separately: "aa" is found twice in "aaa". The tests pass parts that cannot overlap
// themselves.
size_t count_of_text(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Used as the message of failed expectations, so that a program with an unexpected state prints
// what the analysis complained about, one problem to a line with its severity in front.
std::string problems_of(const ProgramReport& p) {
    std::string text;
    for (const Problem& problem : p.problems)
        text += (problem.damage ? "[damage] " : "[warning] ") + problem.text + "\n";
    return text;
}

// ---- tokens and the lister ----

TEST(Tokens, TableAgreesWithTheSynthesizersTokenizer) {
    // The 123 keywords take the tokens 80 to FA (0x80 + 122 = 0xFA). The token FB for the
    // apostrophe lies past the loop, because it is stored as three bytes, and has its own check
    // after it.
    for (unsigned k = 0; k < 123; ++k) {
        const uint8_t token = static_cast<uint8_t>(0x80 + k);
        const std::string keyword = tapesynth::basic_keyword(k);
        // This must be an ASSERT: the comparison after it builds on the characters behind the
        // pointer, and comparing a null pointer with a std::string is undefined.
        ASSERT_NE(token_text(token), nullptr) << std::hex << unsigned(token);
        EXPECT_EQ(token_text(token), keyword) << std::hex << unsigned(token);
        const Bytes stored = tapesynth::tokenize_basic(keyword);
        // ELSE is the one keyword here that is stored with a colon in front of its token. The
        // lister has to drop that colon again, which the last expectation of the loop checks by
        // getting the bare keyword back.
        const Bytes want = token == 0x95 ? Bytes{0x3A, 0x95} : Bytes{token};
        EXPECT_EQ(stored, want) << keyword;
        EXPECT_EQ(list_text(stored.data(), stored.size()), keyword);
    }
    // The apostrophe is stored as a colon, the REM token and its own token. A lister that showed
    // all three would print :REM' where ' was typed.
    EXPECT_EQ(tapesynth::tokenize_basic("'"), (Bytes{0x3A, 0x93, 0xFB}));
}

// Expected texts are written out here instead of taken from the synthesizer, so a mistake that the
// synthesizer's table and the lister's table had in common would still show up.
TEST(Tokens, EntriesOfTheRomTable) {
    const struct {
        uint8_t token;
        const char* text;
    } cases[] = {{0x80, "END"},  {0x8D, "GOTO"},    {0x93, "REM"},  {0x95, "ELSE"}, {0xB2, "PRINT"},
                 {0xBC, "TAB("}, {0xC4, "STRING$"}, {0xCA, "THEN"}, {0xD1, "["},    {0xDD, "SQR"},
                 {0xF5, "VAL"},  {0xFA, "MID$"},    {0xFB, "'"}};
    for (const auto& c : cases) {
        ASSERT_NE(token_text(c.token), nullptr);
        EXPECT_STREQ(token_text(c.token), c.text);
    }
    // Values on both sides of the token range: 00, 41 and 7F lie below the first token 80, and FC
    // is the first value after the last token FB. The cast to unsigned makes the message print a
    // number, not a character.
    for (uint8_t none : {0x00, 0x41, 0x7F, 0xFC, 0xFF}) EXPECT_EQ(token_text(none), nullptr) << unsigned(none);
}

// A token byte is expanded to its keyword or shown as its hex value in braces depending on where
// it stands. In the first case B2 is PRINT at the start, {B2} between the quotes, and PRINT again
// once the closing quote has ended the string. REM keeps its text literal to the end of the line,
// whereas DATA does so up to a colon that is not inside quotes.
TEST(Listing, LiteralTextAndSpecialForms) {
    const struct {
        Bytes stored;
        const char* listed;
    } cases[] = {
        {{0xB2, ' ', '"', 'A', 0xB2, '"', 0xB2}, "PRINT \"A{B2}\"PRINT"},  // strings as they are
        {{0x93, ' ', 'X', 0xB2, ':', 0x80}, "REM X{B2}:{80}"},             // REM to the end
        {{0x88, ' ', 'A', 0xB2, ':', 0xB2}, "DATA A{B2}:PRINT"},           // DATA to the colon
        {{0x88, '"', ':', 0xB2, '"', ':', 0x80}, "DATA\":{B2}\":END"},     // a colon in a string
        {{'A', 0xD5, '1', 0x3A, 0x93, 0xFB, 'X', 0xB2}, "A=1'X{B2}"},      // ' is :REM'
        {{0x8F, 'A', 0xCA, '1', 0x3A, 0x95, '2'}, "IFATHEN1ELSE2"},        // the colon before ELSE
        {{0x3A, 0x3A, 0x95}, ":ELSE"},                                     // a typed :ELSE
        {{'A', 0xFC, 0x0D, 0x7F}, "A{FC}{0D}{7F}"},                        // no token, not printable
    };
    // Listing works on the stored text of one line, without pointer, line number or closing 00;
    // those belong to the whole program and are handled by basic_listing in the next test.
    for (const auto& c : cases) EXPECT_EQ(list_text(c.stored.data(), c.stored.size()), c.listed);
}

TEST(Listing, ProgramListsAsTyped) {
    const std::vector<ProgramReport> programs = analyse(korvel_image({framed(hello_basic())}));
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(basic_listing(programs[0]),
              (std::vector<std::string>{"10 REM KORVEL", "20 PRINT \"HELLO\";:GOTO 20", "30 IF A THEN 10 ELSE 20",
                                        "40 DATA 1,PRINT,3:END"}));
}

// ---- sections and framings ----

TEST(Framing, EachFramingIsFoundAndReadBack) {
    // The shortest program has a single block of three bytes: 7 header bytes, 4 + 3 + 1 for the
    // block and 3 for the end record, 18 in all. With so few bytes there is little evidence to
    // tell the framings apart.
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
    const Bytes tiny = tapesynth::system_program("GAME", {{0x7000, {1, 2, 3}}}, 0x7000);
    // Each image holds every bit, the last byte completed with 0 bits where the bits do not
    // fill it: those are no data, and no framing but the one written shows a header.
    const struct {
        const char* what;
        Bytes image;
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
    // The same expectations hold for all the framings, because the framing changes only how the
    // bits are packed. The bytes read back, the state and the length must not depend on it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProgramReport> programs = analyse(c.image);
        ASSERT_EQ(programs.size(), 1u);
        const ProgramReport& p = programs[0];
        EXPECT_EQ(p.data.framing, c.framing);
        EXPECT_EQ(p.section.leader_bit, 0u);
        // Positions in a section count bits from the start of the image. The leader is 256 bytes
        // long, so the sync byte begins at bit 2048 and the data after it at bit 2056.
        EXPECT_EQ(p.section.sync_bit, 256u * 8);
        EXPECT_EQ(p.data.bytes, c.data);
        // The bits left over after the last whole byte of data must read as 0, since they are the
        // padding of the last image byte. A 1 among them would mean that a piece of real data was
        // left out.
        EXPECT_EQ(p.data.partial_value, 0);
        EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
        EXPECT_TRUE(p.problems.empty()) << problems_of(p);
        // Here length is the program's own size as its structure gives it, while data.bytes is
        // what was read from the section. They agree when nothing follows the program, which is
        // why trailing_bytes has to be 0 as well.
        EXPECT_EQ(p.length, c.data.size());
        EXPECT_EQ(p.trailing_bytes, 0u);
        EXPECT_FALSE(p.last_byte_cut);
    }
}

// Moves a good image along by less than a byte, so that neither leader, sync byte nor data lie on
// byte boundaries any more, and expects the program to be found just the same.
TEST(Framing, SyncAtAnyBitOffset) {
    for (unsigned shift : {1u, 3u, 7u}) {
        // The whole stream a few bits later: zeros in front, the bits moved along.
        const Bytes aligned = zero_after_image(game_system());
        // One byte more than the source, because its last bits are pushed up to 7 places past the
        // old end. The buffer starts as zeros, so only the 1 bits have to be copied.
        Bytes shifted(aligned.size() + 1, 0);
        for (size_t i = 0; i < aligned.size() * 8; ++i) {
            // Bits are numbered from the top bit of byte 0, hence the mask 0x80 >> (at % 8). With
            // a shift of 7, bit 5 goes to bit 12, which is the mask 0x08 in byte 1.
            if (image_bit(aligned.data(), i)) {
                const size_t at = i + shift;
                shifted[at / 8] = static_cast<uint8_t>(shifted[at / 8] | (0x80 >> (at % 8)));
            }
        }
        const std::vector<ProgramReport> programs = analyse(shifted);
        ASSERT_EQ(programs.size(), 1u) << shift;
        // The zeros pushed in front move the sync byte by the same number of bits: for a shift of
        // 3 it begins at bit 2048 + 3 = 2051.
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
    // In the last case the count byte 00 makes the block 256 bytes long. Its address is 00C6, and
    // the bytes C6 78 00 52, laid out as a checksum and an end record, are read as the first four
    // of its data bytes.
    const struct {
        const char* what;
        Bytes image;
        // The leader's length in bytes times 8, plus the bits the image was moved along. The
        // lengths differ from case to case, so the search for the sync byte cannot count on a
        // fixed distance: 83 * 8 is bit 664, and 128 * 8 + 7 is bit 1031.
        uint64_t sync_bit;
        ProgramType type;
        // The name as reported, without the blanks that fill its field of six: the stored name
        // "EMPTY " has to come out as "EMPTY".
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
        // Programs at 500 baud have no start bits between their bytes, so the framing is the
        // aligned one even where the whole image lies 3 or 7 bits along. Aligned refers to the
        // sync byte, not to the bytes of the image.
        EXPECT_EQ(p.data.framing, FRAMING_ALIGNED);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.state, c.state) << problems_of(p);
        EXPECT_EQ(p.data.bytes, c.data);
        // Only the intact cases must be free of problems. The damaged one has to explain itself,
        // and the block it stopped in is looked at after the loop.
        if (c.state == STATE_INTACT) {
            EXPECT_TRUE(p.problems.empty()) << problems_of(p);
        }
    }
    // Takes a copy of the report: the vector that analyse returns is gone at the end of this
    // statement, and a reference to its element would dangle.
    const ProgramReport empty = analyse(slow_image(empty_block))[0];
    ASSERT_EQ(empty.system.blocks.size(), 1u);
    // The count as the loader takes it, not the byte as stored, so 00 is reported as 256. That is
    // why the field must be wider than a byte.
    EXPECT_EQ(empty.system.blocks[0].count, 256);
    EXPECT_EQ(empty.system.blocks[0].address, 0x00C6);
    EXPECT_FALSE(empty.system.blocks[0].complete);
}

// Joins three images, slow, fast and slow, so the speed has to be found for each section by
// itself. It also pins how the text report and the JSON show the speed.
TEST(SlowSpeed, BothSpeedsInOneImageAndTheReport) {
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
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
    // The expected data in tape order, by pointer so that the buffers are not copied. The first
    // and the last program are both slow but differ in type.
    const Bytes* data[] = {&game, &basic, &basic};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(file.programs[k].section.speed, speeds[k]) << k;
        EXPECT_EQ(file.programs[k].data.bytes, *data[k]) << k;
        EXPECT_EQ(file.programs[k].state, STATE_INTACT) << problems_of(file.programs[k]);
    }
    const std::string text = text_report(file);
    // The search text includes the blanks between the columns, so a change of a column's width in
    // the report makes this fail as surely as a wrong value does.
    EXPECT_NE(text.find("  1       0  aligned    SYSTEM  GAME    " + std::to_string(game.size()) + "   500  intact"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("start bit  BASIC   H        " + std::to_string(basic.size()) + "  1500  intact"),
              std::string::npos)
        << text;
    const std::string json = json_report(file, JsonExtras());
    // The two searches cannot disturb each other: in the text for 1500 the digit after the colon
    // and blank is a 1, so the search for 500 does not match inside it.
    EXPECT_EQ(count_of_text(json, "\"speed\": 500"), 2u) << json;
    EXPECT_EQ(count_of_text(json, "\"speed\": 1500"), 1u) << json;
}

TEST(SlowSpeed, AProgramThatEndsInZerosBeforeALeader) {
    // The end of a BASIC program, 00 00 00, reads as the start of the next leader's zeros.
    const Bytes basic = hello_basic();
    const Bytes game = game_system();
    // Two lengths of leader, so that the split is tested with a short run of zeros as well as a
    // long one. The zeros at the end of the first program lengthen the run that is seen in front
    // of the second.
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
        // The second leader has to begin right behind the first program: its leader, one sync byte
        // and its data. If the three closing zeros were given to the leader, this position would
        // be 24 bits too early and the first program would lack its end.
        EXPECT_EQ(programs[1].section.leader_bit, (leader + 1 + basic.size()) * 8);
        EXPECT_EQ(programs[1].data.bytes, game);
        EXPECT_EQ(programs[1].state, STATE_INTACT) << problems_of(programs[1]);
    }
}

// A false leader inside a program must not split it. The test checks this at both speeds, and then
// that the analysis picks up the real program behind such a one.
TEST(SlowSpeed, ZerosAndA5InsideAProgramAreData) {
    // Zeros followed by A5 in a block read as a 500-baud leader and sync; the program read on
    // through them ends whole, so it is one program.
    Bytes zeros(200, 0);
    zeros.insert(zeros.end(), {0xA5, 0x01, 0x02});
    // The first and the third block each hold 200 zeros, an A5 and two more bytes, 203 in all, so
    // the data contains two places that look like a start. The single byte in the middle block
    // keeps the two runs apart.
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
        // Makes sure the case still tests something. find_sections is expected to report the false
        // starts; it is the analysis after it that has to join them to the program they lie in. If
        // only one section were found here, the rest would pass without that step.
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
    // Joining must stop at the end of the first program. If it went on through the next real
    // leader, the second program would be swallowed as trailing bytes.
    const std::vector<ProgramReport> programs = analyse(two);
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].data.bytes, tricky);
    EXPECT_EQ(programs[1].data.bytes, hello_basic());
    // Numbers are given to the programs that are kept, starting at 1. The false starts inside the
    // first program do not use any up.
    EXPECT_EQ(programs[1].number, 2u);
}

TEST(Sections, ProgramsSplitAtEachLeader) {
    const Bytes basic = hello_basic();
    const std::vector<tapesynth::Program> tape = {framed(basic), framed(game_system()), framed(basic)};
    const Bytes image = korvel_image(tape);
    const std::vector<ProgramReport> programs = analyse(image);
    ASSERT_EQ(programs.size(), 3u);
    // Sizes of the programs' images made one by one. The positions below hold because the programs
    // are placed one after the other in whole bytes, each with its last byte filled up.
    const size_t first_size = korvel_image({tape[0]}).size();
    const size_t second_size = korvel_image({tape[1]}).size();
    EXPECT_EQ(programs[1].section.leader_bit, first_size * 8);
    EXPECT_EQ(programs[2].section.leader_bit, (first_size + second_size) * 8);
    // A section's data reaches up to the next leader and so takes in the 0 bits that fill the last
    // byte. The last program has no leader after it and runs to the end of the image.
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

// The image stops inside the second program's leader or right behind it, before the sync byte.
// There is no second program to report, but what is left of it must be mentioned, and it must not
// be blamed on the first program.
TEST(Sections, ImageCutInALeader) {
    const std::vector<tapesynth::Program> tape = {framed(hello_basic()), framed(game_system())};
    const Bytes whole = korvel_image(tape);
    const size_t second = korvel_image({tape[0]}).size();
    // With 8 bytes the leader has barely begun; with 256 it is complete and just the sync byte is
    // lacking.
    for (size_t leader_bytes : {size_t{8}, size_t{100}, size_t{256}}) {
        SCOPED_TRACE(leader_bytes);
        FileReport file;
        file.image.assign(whole.begin(), whole.begin() + long(second + leader_bytes));
        analyse_file(&file);
        ASSERT_EQ(file.programs.size(), 1u);
        EXPECT_EQ(file.programs[0].state, STATE_INTACT) << problems_of(file.programs[0]);
        // The piece of leader is not counted as bytes after the end of the first program, which
        // therefore stays intact and without remark.
        EXPECT_EQ(file.programs[0].trailing_bytes, 0u);
        // An offset in bytes, unlike leader_bit, which counts bits. The value -1 stands for no
        // such leader, as the whole image at the end of the test shows; 0 could not serve, being a
        // possible offset.
        EXPECT_EQ(file.lone_leader, static_cast<int64_t>(second));
        EXPECT_NE(
            text_report(file).find("warning: a leader without a sync byte at image offset " + std::to_string(second)),
            std::string::npos);
    }
    FileReport intact;
    intact.image = whole;
    analyse_file(&intact);
    EXPECT_EQ(intact.lone_leader, -1);
}

// ---- BASIC ----

TEST(Basic, IntactProgramOfKorvelsImage) {
    const std::vector<ProgramReport> programs = analyse(korvel_image({framed(hello_basic())}));
    ASSERT_EQ(programs.size(), 1u);
    const ProgramReport& p = programs[0];
    EXPECT_EQ(p.type, TYPE_BASIC);
    EXPECT_EQ(p.name, "H");
    EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
    EXPECT_TRUE(p.problems.empty()) << problems_of(p);
    ASSERT_EQ(p.basic.lines.size(), 4u);
    EXPECT_EQ(p.basic.lines.front().number, 10);
    EXPECT_EQ(p.basic.lines.back().number, 40);
    EXPECT_EQ(p.basic.start_address, 0x43E9);
    EXPECT_TRUE(p.basic.pointers_consistent);
    EXPECT_EQ(p.basic.end, END_PRESENT);
    EXPECT_FALSE(p.last_byte_cut);
    EXPECT_EQ(p.length, hello_basic().size());
}

TEST(Basic, EveryEndingOfTheProgram) {
    const Bytes full = hello_basic();
    const Bytes one_short(full.begin(), full.end() - 1);
    const Bytes two_short(full.begin(), full.end() - 2);
    const Bytes mid_line(full.begin(), full.end() - 8);
    const struct {
        const char* what;
        Bytes image;
        EndMarker end;
        ProgramState state;
        const char* problem;  // a damage, or with the state intact a warning
    } cases[] = {
        {"00 00 whole", aligned_image(full), END_PRESENT, STATE_INTACT, nullptr},
        {"machine framing, every bit", korvel_image({framed(full)}), END_PRESENT, STATE_INTACT, nullptr},
        {"last byte missing", aligned_image(one_short), END_CUT, STATE_INTACT, "the end marker lacks its last byte"},
        {"machine framing, last bits missing", short_image({framed(full)}), END_CUT, STATE_INTACT,
         "the end marker lacks its last 4 bits"},
        {"both bytes missing", aligned_image(two_short), END_MISSING, STATE_DAMAGED, "cut short after line 40"},
        {"cut in a line", aligned_image(mid_line), END_MISSING, STATE_DAMAGED, "cut short in line 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ProgramReport> programs = analyse(c.image);
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(programs[0].basic.end, c.end);
        EXPECT_EQ(programs[0].state, c.state) << problems_of(programs[0]);
        // Holds in both directions: the flag is set for the two cut markers and clear both for
        // whole ones and where the marker is absent altogether.
        EXPECT_EQ(programs[0].last_byte_cut, c.end == END_CUT);
        if (c.problem) {
            // The state tells which severity to look for. A problem in a case that stays intact
            // has to be a warning, so finding the text as damage would not satisfy the check.
            EXPECT_TRUE(has_problem(programs[0], c.problem, c.state == STATE_DAMAGED)) << problems_of(programs[0]);
        } else {
            EXPECT_TRUE(programs[0].problems.empty()) << problems_of(programs[0]);
        }
    }
}

TEST(Basic, LineOrderIsDamagePointersOnlyAWarning) {
    Bytes order = hello_basic();
    // Byte 6 is the low byte of the first line number, after 4 header bytes and the 2 bytes of the
    // line's pointer. The high byte is 0 and stays so.
    order[6] = 30;  // line 10 becomes 30, ahead of line 20
    const std::vector<ProgramReport> reordered = analyse(aligned_image(order));
    ASSERT_EQ(reordered.size(), 1u);
    EXPECT_EQ(reordered[0].state, STATE_DAMAGED);
    EXPECT_TRUE(has_problem(reordered[0], "line 20 follows line 30")) << problems_of(reordered[0]);

    Bytes pointer = hello_basic();
    const size_t second = 4 + 4 + tapesynth::tokenize_basic("REM KORVEL").size() + 1;
    pointer[second] = static_cast<uint8_t>(pointer[second] + 1);  // line 20's pointer one off
    const std::vector<ProgramReport> relinked = analyse(aligned_image(pointer));
    ASSERT_EQ(relinked.size(), 1u);
    // The lines can still be told apart by their closing 00, so a wrong pointer leaves the program
    // readable. The expectation on the state keeps this from being raised to damage.
    EXPECT_EQ(relinked[0].state, STATE_INTACT) << problems_of(relinked[0]);
    EXPECT_FALSE(relinked[0].basic.pointers_consistent);
    EXPECT_EQ(relinked[0].basic.first_bad_pointer, 1);
    EXPECT_TRUE(has_problem(relinked[0], "pointer of line 20", false)) << problems_of(relinked[0]);
}

TEST(Basic, StartBitThatReadsOneIsDamage) {
    Bytes image = korvel_image({framed(hello_basic())});
    // The data begins after 256 leader bytes and the sync byte, and each byte takes 9 bits with
    // its start bit first. For byte 12 that is bit 2056 + 108 = 2164, which is the mask 0x08 in
    // image byte 270.
    const uint64_t start_bit_of_byte_12 = 257 * 8 + 9 * 12;
    image[start_bit_of_byte_12 / 8] =
        static_cast<uint8_t>(image[start_bit_of_byte_12 / 8] | (0x80 >> (start_bit_of_byte_12 % 8)));
    const std::vector<ProgramReport> programs = analyse(image);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].state, STATE_DAMAGED);
    ASSERT_FALSE(programs[0].problems.empty());
    EXPECT_TRUE(has_problem(programs[0], "a start bit reads 1")) << problems_of(programs[0]);
    // The position counts bytes of the program's data, not of the image: it is 12, although the
    // altered bit sits in image byte 270.
    EXPECT_EQ(programs[0].problems.back().byte, 12);
}

// ---- SYSTEM ----

TEST(System, BlocksAndEntry) {
    // The same program in two framings must give the same report, because block offsets and entry
    // refer to the bytes after the framing has been taken off.
    for (bool machine : {true, false}) {
        SCOPED_TRACE(machine ? "korvel's image" : "aligned image");
        const Bytes image = machine ? korvel_image({framed(game_system())}) : aligned_image(game_system());
        const std::vector<ProgramReport> programs = analyse(image);
        ASSERT_EQ(programs.size(), 1u);
        const ProgramReport& p = programs[0];
        EXPECT_EQ(p.type, TYPE_SYSTEM);
        EXPECT_EQ(p.name, "GAME");
        EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
        EXPECT_TRUE(p.problems.empty()) << problems_of(p);
        ASSERT_EQ(p.system.blocks.size(), 3u);
        const uint16_t addresses[] = {0x7000, 0x7100, 0x7200};
        const uint16_t counts[] = {256, 256, 5};
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(p.system.blocks[k].address, addresses[k]);
            EXPECT_EQ(p.system.blocks[k].count, counts[k]);
            EXPECT_TRUE(p.system.blocks[k].checksum_ok);
            // Blocks carry a number from 1, as the messages print it, while first_bad_block is an
            // index from 0 with -1 for none. Mixing the two up names the wrong block.
            EXPECT_EQ(p.system.blocks[k].number, k + 1);
        }
        // Where the block's own header starts in the data: 7 bytes of file header, then 4 bytes of
        // block header, 256 data bytes and a checksum for block 1, which makes 268.
        EXPECT_EQ(p.system.blocks[1].offset, 7u + 4 + 256 + 1);
        EXPECT_TRUE(p.system.has_end);
        EXPECT_EQ(p.system.entry, 0x7000);
        // How many bits of the entry's high byte were really there. At 8 the entry can be relied
        // on; the tests of the program's end look at smaller values through the report.
        EXPECT_EQ(p.system.entry_high_bits, 8);
        EXPECT_EQ(p.system.first_bad_block, -1);
        EXPECT_FALSE(p.last_byte_cut);
    }
}

TEST(System, DamageNamedByBlockAndPlace) {
    Bytes bad_sum = game_system();
    // Byte 282, the eleventh data byte of block 2. Flipping a single bit there changes the sum of
    // the data while the stored checksum stays as it was.
    bad_sum[7 + 4 + 256 + 1 + 4 + 10] ^= 0x04;  // a data byte of block 2, its checksum as it was
    Bytes cut = game_system();
    // Takes off the 3 bytes of the end record and 3 more from block 3, its checksum and two of its
    // five data bytes, so the block itself is incomplete.
    cut.resize(cut.size() - 6);  // into block 3
    Bytes stray = game_system();
    // Two bytes at the place where a block header is expected. Block 2 moves on to 270, but the
    // problem is placed at 268, where the stray bytes begin.
    stray.insert(stray.begin() + 7 + 4 + 256 + 1, {0x00, 0x11});  // before block 2
    const struct {
        const char* what;
        Bytes data;
        const char* problem;
        int64_t byte;
        // Set for the checksum case alone. A cut program or stray bytes are damage too, yet no
        // block has failed its checksum, so the index stays at -1.
        int64_t bad_block;
    } cases[] = {
        {"checksum", bad_sum, "block 2: checksum", 7 + 4 + 256 + 1, 1},
        {"cut", cut, "cut short in block 3", 7 + 2 * (4 + 256 + 1), -1},
        {"stray bytes", stray, "2 stray bytes before block 2", 7 + 4 + 256 + 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tapesynth::Program p = framed(c.data);
        const std::vector<ProgramReport> programs = analyse(korvel_image({p}));
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(programs[0].state, STATE_DAMAGED);
        EXPECT_EQ(programs[0].system.first_bad_block, c.bad_block);
        // The program may have other problems beside the expected one, so they are searched, not
        // taken by position. The flag is needed because a loop that matches nothing would
        // otherwise pass silently.
        bool found = false;
        for (const Problem& problem : programs[0].problems) {
            if (problem.text.find(c.problem) == std::string::npos) continue;
            found = true;
            EXPECT_EQ(problem.byte, c.byte);
        }
        EXPECT_TRUE(found) << problems_of(programs[0]);
    }
}

// ---- the end of a program ----

// Programs whose lengths leave `residue` bytes over whole groups of 8, so that in the machine's
// framing their bits end `residue` bits into a byte (0: on a byte boundary).
Bytes basic_of_residue(size_t residue) {
    // One more X makes the program one byte longer, so the right remainder turns up within eight
    // rounds and the loop needs no limit. In the machine's framing n bytes take 9n bits, and 9n
    // leaves the same remainder by 8 as n does.
    for (size_t n = 0;; ++n) {
        const Bytes b = tapesynth::basic_program('R', {"10 REM " + std::string(n, 'X')}, 0x43E9);
        if (b.size() % 8 == residue) return b;
    }
}

Bytes system_of_residue(size_t residue, uint16_t entry) {
    // Starts at 1, because a block without data would have the count byte 00, which means 256. At
    // most eight rounds are needed, so the data stays well inside a single block.
    for (size_t n = 1;; ++n) {
        const Bytes b = tapesynth::system_program("R", {{0x7000, Bytes(n, 0xC9)}}, entry);
        if (b.size() % 8 == residue) return b;
    }
}

TEST(ProgramEnd, KorvelsImagesHoldTheWholeEnd) {
    // Every length of the 0 bits that complete the last byte, alone and before or after another
    // program, with an entry whose high byte ends in a 0 and in a 1.
    for (size_t residue = 0; residue < 8; ++residue) {
        // The entries 7000 and 7101 end in a high byte of 70 and 71. Should the last bit be lost
        // and a 0 filled in, 70 would still look right; only 71, which would turn into 70, shows
        // the loss.
        const Bytes programs[] = {basic_of_residue(residue), system_of_residue(residue, 0x7000),
                                  system_of_residue(residue, 0x7101)};
        for (const Bytes& data : programs) {
            // The program stands alone, before another and after another. What follows its last
            // bits differs: the end of the image in one case, the first bits of a leader in the
            // other.
            const std::vector<std::vector<tapesynth::Program>> tapes = {
                {framed(data)}, {framed(data), framed(hello_basic())}, {framed(hello_basic()), framed(data)}};
            for (size_t t = 0; t < tapes.size(); ++t) {
                SCOPED_TRACE(testing::Message()
                             << "residue " << residue << ", type " << std::hex << unsigned(data[0]) << ", tape " << t);
                const std::vector<ProgramReport> found = analyse(korvel_image(tapes[t]));
                ASSERT_EQ(found.size(), tapes[t].size());
                for (const ProgramReport& p : found) {
                    EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
                    EXPECT_TRUE(p.problems.empty()) << problems_of(p);
                    EXPECT_FALSE(p.last_byte_cut);
                    EXPECT_EQ(p.trailing_bytes, 0u);
                    EXPECT_EQ(p.data.framing, FRAMING_START_BEFORE);
                }
                // In the third tape the program under test comes second; in the other two it is
                // the first.
                const ProgramReport& p = found[t == 2 ? 1 : 0];
                EXPECT_EQ(p.data.bytes, data);
                if (p.type == TYPE_BASIC) {
                    EXPECT_EQ(p.basic.end, END_PRESENT);
                } else {
                    // The entry is the last thing in the data, low byte first, so the expected
                    // value is read from the final two bytes instead of being passed along with
                    // each case.
                    EXPECT_EQ(p.system.entry, le16_at(data, data.size() - 2));
                    EXPECT_EQ(p.system.entry_high_bits, 8);
                }
            }
        }
    }
}

TEST(ProgramEnd, ShortLastByteIsAWarningThatNamesTheWayOut) {
    // The warnings are compared in full, so their wording is fixed by this test. The shared tails
    // are put together here to keep the cases readable.
    const std::string way_out = "; convert the recording again with this version of korvel";
    const std::string wait = ": the machine's loader will wait for ever at the end of the program" + way_out;
    const tapesynth::Program hello = framed(hello_basic());
    // A short image of a program of residue r lacks r bits of its last byte, 8 for r = 0 (its
    // start bit is there). A leader after it gives the machine the bits 0 1 0 1...
    const struct {
        const char* what;
        std::vector<tapesynth::Program> tape;
        const char* details;
        // In the last case the leader supplies all eight bits, 0101 0101 or 55, for the high byte,
        // so the loader would store 5501 in place of 7101.
        std::string warning;
    } cases[] = {
        {"BASIC, in part",
         {framed(basic_of_residue(4))},
         "end marker cut",
         "the end marker lacks its last 4 bits" + wait},
        {"BASIC, wholly", {framed(basic_of_residue(0))}, "end marker cut", "the end marker lacks its last byte" + wait},
        {"SYSTEM, in part",
         {framed(system_of_residue(3, 0x7000))},
         "; entry 7?00 (cut)",
         "the entry address is incomplete (the last 3 bits of its high byte are missing)" + wait},
        {"SYSTEM, one bit",
         {framed(system_of_residue(1, 0x7101))},
         "; entry 7?01 (cut)",
         "the entry address is incomplete (the last bit of its high byte is missing)" + wait},
        {"SYSTEM, wholly",
         {framed(system_of_residue(0, 0x7101))},
         "; entry ??01 (cut)",
         "the entry address is incomplete (its high byte is missing)" + wait},
        {"BASIC, a program after it",
         {framed(basic_of_residue(4)), hello},
         "end marker cut",
         "the end marker lacks its last 4 bits: the machine's loader will take them from the leader that follows "
         "and read on past the end of the program" +
             way_out},
        {"BASIC, its last bit 0 from the leader after it",
         {framed(basic_of_residue(1)), hello},
         "end marker cut",
         "the end marker lacks its last bit: the machine's loader will take it from the leader that follows, which "
         "happens to complete it" +
             way_out},
        // 71 = 01110 001: the top five bits, then 010 from the leader: 72.
        {"SYSTEM, a program after it",
         {framed(system_of_residue(3, 0x7101)), hello},
         "; entry 7?01 (cut)",
         "the entry address is incomplete (the last 3 bits of its high byte are missing): the machine's loader will "
         "take them from the leader that follows and store the entry address 7201" +
             way_out},
        {"SYSTEM, wholly, a program after it",
         {framed(system_of_residue(0, 0x7101)), hello},
         "; entry ??01 (cut)",
         "the entry address is incomplete (its high byte is missing): the machine's loader will take it from the "
         "leader that follows and store the entry address 5501" +
             way_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileReport file;
        file.image = short_image(c.tape);
        analyse_file(&file);
        ASSERT_EQ(file.programs.size(), c.tape.size());
        const ProgramReport& p = file.programs[0];
        EXPECT_EQ(p.data.framing, FRAMING_START_BEFORE);
        EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
        EXPECT_TRUE(p.last_byte_cut);
        // The length counts the short byte as part of the program, even though its bits were not
        // all read. The warning's position is therefore the last byte, length - 1.
        EXPECT_EQ(p.length, c.tape[0].data.size());
        EXPECT_EQ(p.trailing_bytes, 0u);
        ASSERT_EQ(p.problems.size(), 1u) << problems_of(p);
        EXPECT_FALSE(p.problems[0].damage);
        EXPECT_EQ(p.problems[0].text, c.warning);
        EXPECT_EQ(p.problems[0].byte, static_cast<int64_t>(p.length) - 1);
        // Reads as an implication: if the program is BASIC, its end marker is cut. A SYSTEM
        // program has no such marker and passes here; its loss shows in the entry.
        EXPECT_TRUE(p.type != TYPE_BASIC || p.basic.end == END_CUT);
        // The report places the short byte where its first data bit lies.
        const uint64_t first_bit = p.section.data_begin_bit + 9 * (p.length - 1) + 1;
        // The place printed skips the start bit: 9 bits for each byte before the last one, plus 1,
        // counted from the start of the data. Dividing by 8 turns this into the offset of an image
        // byte.
        const std::string report = text_report(file);
        EXPECT_NE(report.find(c.details), std::string::npos) << report;
        EXPECT_NE(report.find("warning: " + c.warning + " (byte " + std::to_string(p.length - 1) + ", image offset " +
                              std::to_string(first_bit / 8) + ")\n"),
                  std::string::npos)
            << report;
        // A warning alone does not change the exit code, so a script that checks it still sees the
        // file as intact. The text of the report is where the short byte is made known.
        EXPECT_EQ(file_exit_code(file), LIST_INTACT);
    }
}

TEST(Programs, BytesAfterTheEndAreCountedNotDamage) {
    Bytes data = game_system();
    // Remembered before the extra bytes go in, since the program's length has to come from its end
    // record and not from the amount of data in the section.
    const size_t own = data.size();
    data.insert(data.end(), {0x12, 0x34, 0x56, 0x78, 0x9A});
    const std::vector<ProgramReport> programs = analyse(aligned_image(data));
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].length, own);
    EXPECT_EQ(programs[0].trailing_bytes, 5u);
    EXPECT_EQ(programs[0].state, STATE_INTACT);
    EXPECT_TRUE(has_problem(programs[0], "5 bytes after the end", false)) << problems_of(programs[0]);
}

// Bytes after the end that hold what only a program holds (a leader, a BASIC header, a sync
// byte and a SYSTEM header) are not noise: a program may be hidden there, and that is damage.
TEST(Programs, BytesAfterTheEndThatHoldAProgramAreDamage) {
    // The leader is long enough to be recognised, but the byte after it is 3F, which is the sync
    // byte 7F with one bit lost. With a proper sync byte a second program would be found, and the
    // bytes would not belong to the first one's tail.
    Bytes leader(24, 0x55);
    leader.insert(leader.end(), {0x3F, 0x12, 0x9A});  // a sync byte that did not come through
    struct Case {
        const char* name;
        Bytes after;
        const char* found;  // nullptr: noise, a warning only
    };
    // The header with start bits is three times D3 with a 0 bit before each: 0 11010011 0 11010011
    // 0 11010011. Cut into bytes this gives 69 B4 DA and the bits 011, filled up to 60. It lies on
    // no D3 byte, so a plain search for bytes would miss it.
    const Case cases[] = {
        {"noise", {0x12, 0x9A, 0x33, 0xC4, 0x07, 0xE1, 0x5B, 0x90}, nullptr},
        {"leader", leader, "a leader"},
        {"BASIC header", {0x12, 0xD3, 0xD3, 0xD3, 'X', 0x12}, "a BASIC header"},
        {"BASIC header with start bits", {0x12, 0x69, 0xB4, 0xDA, 0x60}, "a BASIC header"},
        {"SYSTEM header", {0x12, 0x7F, 0x55, 'G', 'A', 'M', 'E'}, "a SYSTEM header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileReport file;
        file.image = korvel_image({framed(hello_basic())});
        // Offset in the image at which the added bytes begin. The position of the problem is
        // measured against it further down.
        const size_t after = file.image.size();
        file.image.insert(file.image.end(), c.after.begin(), c.after.end());
        analyse_file(&file);
        ASSERT_EQ(file.programs.size(), 1u);
        const ProgramReport& p = file.programs[0];
        // Not compared with the number of bytes added: the section is read in the machine's
        // framing, where a program byte takes 9 bits, so the two counts need not agree.
        ASSERT_GT(p.trailing_bytes, 0u);
        ASSERT_EQ(p.problems.size(), 1u) << problems_of(p);
        const Problem& problem = p.problems[0];
        if (!c.found) {
            EXPECT_FALSE(problem.damage);
            EXPECT_EQ(p.state, STATE_INTACT);
            EXPECT_EQ(file_exit_code(file), LIST_INTACT);
            continue;
        }
        EXPECT_TRUE(problem.damage);
        EXPECT_EQ(problem.text, "a program may be hidden here: " + std::string(c.found) + " in the " +
                                    std::to_string(p.trailing_bytes) + " bytes after the end of the program");
        // It lies where the leader or header begins, not where the bytes after the end do.
        const size_t skip = c.after[0] == 0x12 ? 1 : 0;
        // The problem's position counts program bytes and has to be converted to an image offset
        // before it can be compared. Cases that begin with the filler byte 12 have their header
        // one byte further on.
        const uint32_t offset = image_offset_of(p, static_cast<uint32_t>(problem.byte));
        // Together the two bounds allow the exact offset or the one before it. A 9-bit program
        // byte straddles two image bytes, so the one that contains the start of the header may
        // begin a little ahead of it.
        EXPECT_GE(offset + 1, after + skip);
        EXPECT_LE(offset, after + skip);
        EXPECT_EQ(p.state, STATE_DAMAGED);
        EXPECT_EQ(file_exit_code(file), LIST_DAMAGED);
        EXPECT_NE(text_report(file).find("damaged: a program may be hidden here: "), std::string::npos);
    }
}

// The first byte is neither the D3 of a BASIC header nor the 55 of a SYSTEM header. The section is
// still reported, with its first bytes, and not dropped.
TEST(Programs, UnknownData) {
    const std::vector<ProgramReport> programs = analyse(aligned_image({0x01, 0x02, 0x03, 0x04}));
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].type, TYPE_UNKNOWN);
    EXPECT_EQ(programs[0].state, STATE_UNKNOWN);
    FileReport file;
    file.image = aligned_image({0x01, 0x02, 0x03, 0x04});
    analyse_file(&file);
    // Data of unknown type is not counted as damaged in the program's state, which has a value of
    // its own for it, but the exit code treats the file as damaged.
    EXPECT_EQ(file_exit_code(file), LIST_DAMAGED);
    EXPECT_NE(text_report(file).find("first bytes: 01 02 03 04"), std::string::npos) << text_report(file);
}

TEST(Programs, ExitCodes) {
    FileReport intact;
    intact.image = korvel_image({framed(hello_basic()), framed(game_system())});
    analyse_file(&intact);
    EXPECT_EQ(file_exit_code(intact), LIST_INTACT);
    // An image without programs must not be reported as a success, so an empty file gives the same
    // code as a damaged one.
    FileReport empty;
    analyse_file(&empty);
    EXPECT_EQ(file_exit_code(empty), LIST_DAMAGED);
    // The error text alone decides here: analyse_file is not run, and the result has to differ
    // from that of an empty file, although both have no programs.
    FileReport unreadable;
    unreadable.error = "Unable to open file!";
    EXPECT_EQ(file_exit_code(unreadable), LIST_UNREADABLE);
}

// ---- recordings ----

struct Decoded {
    // The image and times that the analysis' own scan made of the recording, already run through
    // analyse_file.
    FileReport file;
    Bytes korvel_image;  // what korvel's own decoder makes of the same frames
};

// Does in memory what loading a recording would do: describes the samples, finds the trigger level
// and scans. The same frames then go through korvel's decoder with the same level, so that a test
// can compare the two images.
Decoded decode_frames(const Bytes& frames, const tapesynth::Options& options) {
    Decoded d;
    WaveFormat format;
    format.channels = static_cast<uint16_t>(options.channels);
    format.sample_rate = options.sample_rate;
    format.bits_per_sample = static_cast<uint16_t>(options.bits);
    // Bytes per frame over all channels; one channel of 16 bits gives 2. The frame count is worked
    // out from it, so it must agree with the way the synthesizer laid out the samples.
    format.block_align = static_cast<uint16_t>(options.channels * options.bits / 8);
    const FrameLayout layout = frame_layout(format);
    const uint32_t frame_count = count_frames(static_cast<uint32_t>(frames.size()), format.block_align, layout);
    const LevelScan scan = scan_levels(frames.data(), frame_count, layout);
    const TimingWindows windows = make_timing_windows(format.sample_rate);

    // One byte for each frame is far more than needed, since a single bit already lasts several
    // frames. The image points into this local buffer, so its bytes are copied into the report
    // before the function returns.
    Bytes storage(frame_count);
    CasImage image;
    image.storage = storage.data();
    d.file.is_wav = true;
    d.file.format = format;
    // Scan and image have to be in place before analyse_file runs, because it matches the programs
    // it finds in the image with the times of the scan.
    d.file.scan = scan_recording(frames.data(), layout, frame_count, scan.trigger_level, windows, &image);
    d.file.image.assign(storage.begin(), storage.begin() + image.length);
    analyse_file(&d.file);

    d.korvel_image =
        decode_data(FAST_PATH, frames.data(), layout, frame_count, scan.trigger_level, format.sample_rate).image;
    return d;
}

Decoded decode(const std::vector<tapesynth::Program>& programs, const tapesynth::Options& options) {
    return decode_frames(tapesynth::synthesize_frames(programs, options), options);
}

double seconds(uint32_t frame, uint32_t rate) { return static_cast<double>(frame) / rate; }

// A 1 and a 0 take different times on the tape, so a duration depends on the values of the bits
// and not just on their number. The sum is kept in clocks and divided once at the end.
double bits_seconds(const std::vector<bool>& bits) {
    double clocks = 0;
    for (bool b : bits) clocks += b ? tapesynth::kOneBitClocks : tapesynth::kZeroBitClocks;
    return clocks / tapesynth::kClockHz;
}

// Works out from the synthesizer's own timing when each leader, sync byte and last edge should
// come, and compares this with the frames found by the scan. Each may be off by 2 ms.
TEST(Recording, SameImageAsKorvelAndTheTimesOfEachProgram) {
    tapesynth::Options options;
    options.bits = 16;
    options.noise = 0.02;
    const std::vector<tapesynth::Program> tape = {framed(hello_basic()), framed(game_system())};
    const Decoded d = decode(tape, options);
    // Two comparisons on purpose: with korvel's decoder on the same frames, and with the image
    // built directly from the programs. Two decoders making the same mistake would pass the first
    // alone.
    EXPECT_EQ(d.file.image, d.korvel_image);
    EXPECT_EQ(d.file.image, korvel_image(tape));
    ASSERT_EQ(d.file.programs.size(), 2u);
    ASSERT_EQ(d.file.scan.programs.size(), 2u);

    // A leader byte is 55, four ones and four zeros, and there are 256 of them. The sync byte 7F
    // after it is seven ones and one zero.
    const double leader =
        256 * (4.0 * tapesynth::kOneBitClocks + 4.0 * tapesynth::kZeroBitClocks) / tapesynth::kClockHz;
    const double sync = (7.0 * tapesynth::kOneBitClocks + tapesynth::kZeroBitClocks) / tapesynth::kClockHz;
    double start = options.silence_before_ms / 1000;
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d.file.programs[k].state, STATE_INTACT) << problems_of(d.file.programs[k]);
        // Gives for a program of the image the index of its entry in the scan. The two lists can
        // differ in length, as a leader without a sync byte appears in the scan alone.
        ASSERT_EQ(d.file.times_of[k], static_cast<int64_t>(k));
        const ProgramTimes& t = d.file.scan.programs[k];
        EXPECT_TRUE(t.synced);
        const std::vector<bool> bits = tapesynth::recorded_bits(tape[k]);
        const double data = options.pause_ms / 1000 + bits_seconds(bits);
        EXPECT_NEAR(seconds(t.leader_frame, options.sample_rate), start, 0.002);
        EXPECT_NEAR(seconds(t.sync_frame, options.sample_rate), start + leader + sync, 0.002);
        // The last edge starts the last bit, which has none after it.
        const double last_bit = bits.back() ? 759.0 / tapesynth::kClockHz : 1536.0 / tapesynth::kClockHz;
        EXPECT_NEAR(seconds(t.end_frame, options.sample_rate), start + leader + sync + data - last_bit, 0.002);
        // Carries the expected start over to the next program: everything this one takes on the
        // tape plus the silence behind it. An error in one duration would therefore show up in the
        // second round as well.
        start += leader + sync + data + tape[k].silence_after_ms / 1000;
    }
}

TEST(Recording, EveryProgramEndsWholeAsInKorvelsImage) {
    // The last bit is measured from the first half of its cycle: a 1 or a 0 at the end of the
    // entry's high byte, and the bits ending at every place in a byte.
    const tapesynth::Program hello = framed(hello_basic());
    tapesynth::Program at_the_end = framed(system_of_residue(2, 0x7101));
    at_the_end.silence_after_ms = 0;  // the recording ends with its last cycle
    const std::vector<std::vector<tapesynth::Program>> tapes = {
        {hello},
        {hello, at_the_end},
        {framed(system_of_residue(0, 0x7101))},
        {framed(system_of_residue(5, 0x7000))},
        {framed(basic_of_residue(1)), framed(system_of_residue(3, 0x7101))},
        {framed(system_of_residue(7, 0x7000)), framed(basic_of_residue(6))},
    };
    for (size_t t = 0; t < tapes.size(); ++t) {
        SCOPED_TRACE(t);
        tapesynth::Options options;
        options.sample_rate = 22050;
        const Decoded d = decode(tapes[t], options);
        EXPECT_EQ(d.file.image, d.korvel_image);
        EXPECT_EQ(d.file.image, korvel_image(tapes[t]));
        ASSERT_EQ(d.file.programs.size(), tapes[t].size());
        // The scan keeps one frame number for each byte of the image, so an offset in the image
        // can be used directly as an index.
        ASSERT_EQ(d.file.scan.byte_frames.size(), d.file.image.size());
        for (size_t k = 0; k < tapes[t].size(); ++k) {
            const ProgramReport& p = d.file.programs[k];
            EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);
            EXPECT_TRUE(p.problems.empty()) << problems_of(p);
            EXPECT_FALSE(p.last_byte_cut);
            EXPECT_EQ(p.data.bytes, tapes[t][k].data);
            // The last image byte, which no edge completes, has the edge that began its last bit.
            ASSERT_EQ(d.file.times_of[k], static_cast<int64_t>(k));
            // The data of a section ends on a whole byte, so the end bit divided by 8 less 1 is
            // the index of its last image byte.
            EXPECT_EQ(d.file.scan.byte_frames[p.section.data_end_bit / 8 - 1], d.file.scan.programs[k].end_frame);
        }
        EXPECT_EQ(file_exit_code(d.file), LIST_INTACT);
    }
}

TEST(Recording, NoiseThatFlipsBitsNamesTheFirstBadBlock) {
    tapesynth::Options options;
    options.sample_rate = 22050;
    options.noise = 0.15;
    // With a fixed seed the noise is the same in each run, so the same bits are flipped and the
    // test cannot pass one time and fail the next.
    options.seed = 1;
    const Bytes game = game_system();
    const Decoded d = decode({framed(game)}, options);
    ASSERT_EQ(d.file.programs.size(), 1u);
    const ProgramReport& p = d.file.programs[0];
    EXPECT_EQ(p.state, STATE_DAMAGED);
    // Has to stop the test when no block is bad: the index is used below, and -1 converted to
    // size_t would reach far outside the list of blocks.
    ASSERT_GE(p.system.first_bad_block, 0) << problems_of(p);
    // Every block before the bad one came through as written; the bad one did not.
    const size_t bad = static_cast<size_t>(p.system.first_bad_block);
    const size_t bad_end = p.system.blocks[bad].offset + 4u + p.system.blocks[bad].count + 1;
    // The block may have been cut short by the noise, so its end is checked before iterators are
    // formed from it.
    ASSERT_LE(bad_end, p.data.bytes.size());
    EXPECT_TRUE(std::equal(p.data.bytes.begin(), p.data.bytes.begin() + p.system.blocks[bad].offset, game.begin()));
    EXPECT_FALSE(std::equal(p.data.bytes.begin() + p.system.blocks[bad].offset, p.data.bytes.begin() + long(bad_end),
                            game.begin() + p.system.blocks[bad].offset));
    EXPECT_FALSE(time_of_byte(d.file, p, p.system.blocks[bad].offset).empty());

    // The counterpart: the same program and rate without noise decodes intact. The damage above
    // thus comes from the noise and not from the low sample rate.
    options.noise = 0;
    const Decoded clean = decode({framed(game)}, options);
    ASSERT_EQ(clean.file.programs.size(), 1u);
    EXPECT_EQ(clean.file.programs[0].state, STATE_INTACT) << problems_of(clean.file.programs[0]);
}

TEST(Recording, CutRecordingAndOneBrokenProgramOfTwo) {
    tapesynth::Options options;
    tapesynth::Program cut = framed(game_system());
    // Stops after 300 bytes of 9 bits each. Block 2 begins at byte 268, so the recording breaks
    // off inside it.
    cut.data_bits = 9 * 300;
    Bytes broken_data = game_system();
    // Byte 20 belongs to the data of block 1, which starts at 11, after 7 header bytes and the
    // block's own 4. This is why the bad block's index is 0.
    broken_data[20] ^= 0x10;
    const Decoded d = decode({framed(hello_basic()), framed(broken_data), cut}, options);
    ASSERT_EQ(d.file.programs.size(), 3u);
    EXPECT_EQ(d.file.programs[0].state, STATE_INTACT) << problems_of(d.file.programs[0]);
    EXPECT_EQ(d.file.programs[1].state, STATE_DAMAGED);
    EXPECT_EQ(d.file.programs[1].system.first_bad_block, 0);
    EXPECT_EQ(d.file.programs[2].state, STATE_DAMAGED);
    EXPECT_TRUE(has_problem(d.file.programs[2], "cut short in block 2")) << problems_of(d.file.programs[2]);
    // The exit code covers the whole file: two damaged programs decide it even though the first is
    // intact.
    EXPECT_EQ(file_exit_code(d.file), LIST_DAMAGED);
}

TEST(Recording, LeaderWithoutSyncIsReported) {
    tapesynth::Options options;
    tapesynth::Program leader_only;
    leader_only.sync = false;
    // The sync search has no limit: only a leader at the end of the recording stays without one.
    const Decoded d = decode({framed(hello_basic()), leader_only}, options);
    // The scan lists both leaders, with and without a sync byte, whereas the image and so the list
    // of programs hold just the one that was synced. A warning has to be made from the difference.
    ASSERT_EQ(d.file.scan.programs.size(), 2u);
    EXPECT_TRUE(d.file.scan.programs[0].synced);
    EXPECT_FALSE(d.file.scan.programs[1].synced);
    ASSERT_EQ(d.file.programs.size(), 1u);
    EXPECT_EQ(d.file.times_of[0], 0);
    const std::string leader = format_time(d.file.scan.programs[1].leader_frame, options.sample_rate);
    // Measured from the last edge of the first program to the start of the lone leader. A leader
    // position taken from its end or from the point where it was recognised would make the gap far
    // too long.
    const double gap = seconds(d.file.scan.programs[1].leader_frame - d.file.scan.programs[0].end_frame, 44100);
    EXPECT_NEAR(gap, 0.2, 0.002);  // the silence after the first program
    EXPECT_NE(text_report(d.file).find("warning: a leader at " + leader + " without a sync byte"), std::string::npos)
        << text_report(d.file);
}

// The first program's sync byte is lost (a dropout in it, the programs back to back): korvel's
// decoder takes the second program's sync byte for the first leader's, and the first program is
// gone from the image. The report says a program may be lost, between the leader and the sync.
TEST(Recording, ASyncByteFarAfterItsLeaderSaysAProgramMayBeLost) {
    for (const uint32_t rate : {44100u, 22050u}) {
        SCOPED_TRACE(rate);
        const tapesynth::Options options = played_image_options(rate);
        const std::vector<tapesynth::Program> tape = example_back_to_back();
        // The same tape with its sync byte in place gives two intact programs. This shows that the
        // loss below is due to the sync byte and not to the programs standing back to back.
        const Decoded whole = decode(tape, options);
        ASSERT_EQ(whole.file.programs.size(), 2u);
        for (const ProgramReport& p : whole.file.programs) EXPECT_EQ(p.state, STATE_INTACT) << problems_of(p);

        const Decoded d = decode_frames(example_with_first_sync_lost(rate), options);
        EXPECT_EQ(d.file.image, d.korvel_image);
        // The image alone gives no hint of the loss: it equals that of a tape with the second
        // program only. What tells it is the time between leader and sync byte, which the
        // recording's scan has kept.
        EXPECT_EQ(d.file.image, korvel_image({tape[1]}));
        ASSERT_EQ(d.file.programs.size(), 1u);
        ASSERT_EQ(d.file.scan.programs.size(), 1u);
        const ProgramTimes& t = d.file.scan.programs[0];
        EXPECT_LT(seconds(t.leader_frame, rate), 0.002);
        // The sync byte read is the second program's.
        const double second_sync =
            2 * leader_and_sync_seconds() + 0.001 + bits_seconds(tapesynth::recorded_bits(tape[0]));
        EXPECT_NEAR(seconds(t.sync_frame, rate), second_sync, 0.002);

        const ProgramReport& p = d.file.programs[0];
        // Damaged although each byte of the program found came through, because the state has to
        // warn of the one that is gone.
        EXPECT_EQ(p.state, STATE_DAMAGED);
        ASSERT_FALSE(p.problems.empty());
        // This problem has no single byte as its place but a stretch of the recording, given by
        // two frames. The text and the JSON both print them as times.
        EXPECT_EQ(p.problems[0].from_frame, t.leader_frame);
        EXPECT_EQ(p.problems[0].to_frame, t.sync_frame);
        const std::string leader = format_time(t.leader_frame, rate), sync = format_time(t.sync_frame, rate);
        const std::string report = text_report(d.file);
        EXPECT_NE(
            report.find("damaged: the sync byte came 2.7 s after its leader began, later than the 2 s a leader "
                        "lasts at most (the machine's leaders last 1.2 s): a program may have been lost between " +
                        leader + " and " + sync + "\n"),
            std::string::npos)
            << report;
        const std::string json = json_report(d.file, {});
        EXPECT_NE(json.find("\"from\": \"" + leader + "\", \"to\": \"" + sync + "\""), std::string::npos) << json;
        EXPECT_EQ(file_exit_code(d.file), LIST_DAMAGED);
    }
}

// korvel's run and korvel-list take a recording's times from the fast decoder's places, and the
// frames of a program's bytes from its frames taken through the rules again from its leader:
// the same programs, times and byte frames as the scan that steps every frame.
TEST(Recording, TheFastScanGivesTheSameTimesAndByteFrames) {
    tapesynth::Options noisy;
    noisy.sample_rate = 22050;
    noisy.noise = 0.15;
    noisy.seed = 1;
    tapesynth::Options inverted;
    inverted.inverted = true;
    inverted.bits = 8;
    tapesynth::Program cut = framed(game_system());
    cut.data_bits = 9 * 300;
    tapesynth::Program at_the_end = framed(system_of_residue(2, 0x7101));
    at_the_end.silence_after_ms = 0;
    tapesynth::Program leader_only;
    leader_only.sync = false;
    struct Case {
        const char* name;
        Bytes frames;
        tapesynth::Options options;
    };
    // Besides plain tapes, these are the cases where a quicker way through the frames could go
    // astray: flipped bits, inverted polarity, a program cut off, a recording that ends with its
    // last cycle, a leader without a sync byte and a lost one.
    const Case cases[] = {
        {"two programs", tapesynth::synthesize_frames({framed(hello_basic()), framed(game_system())}, {}), {}},
        {"noise", tapesynth::synthesize_frames({framed(game_system())}, noisy), noisy},
        {"inverted", tapesynth::synthesize_frames({framed(hello_basic()), cut}, inverted), inverted},
        {"ends with the recording", tapesynth::synthesize_frames({framed(hello_basic()), at_the_end}, {}), {}},
        {"leader without sync", tapesynth::synthesize_frames({framed(hello_basic()), leader_only}, {}), {}},
        {"sync lost", example_with_first_sync_lost(22050), played_image_options(22050)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveFormat format;
        format.channels = static_cast<uint16_t>(c.options.channels);
        format.sample_rate = c.options.sample_rate;
        format.bits_per_sample = static_cast<uint16_t>(c.options.bits);
        format.block_align = static_cast<uint16_t>(c.options.channels * c.options.bits / 8);
        const FrameLayout layout = frame_layout(format);
        const uint32_t frame_count = count_frames(static_cast<uint32_t>(c.frames.size()), format.block_align, layout);
        const LevelScan levels = scan_levels(c.frames.data(), frame_count, layout);
        const TimingWindows windows = make_timing_windows(format.sample_rate);
        // Two separate buffers, so that the results of the two scans can be compared byte for
        // byte. The reference is made once for a recording and serves both worker counts.
        Bytes reference_storage(frame_count), fast_storage(frame_count);
        CasImage reference_image, fast_image;
        reference_image.storage = reference_storage.data();
        fast_image.storage = fast_storage.data();
        const RecordingScan reference =
            scan_recording(c.frames.data(), layout, frame_count, levels.trigger_level, windows, &reference_image);
        // The result must not depend on how the work is shared out, so the comparison is made
        // without workers and with two.
        for (const int workers : {0, 2}) {
            SCOPED_TRACE(workers);
            DecodeThreads threads;
            threads.workers = workers;
            threads.block_chunks = 1;
            // The image and its buffer are used again for the second worker count, so it has to
            // start out empty.
            fast_image.length = 0;
            // Not const, unlike the reference: the byte frames are added to it later, one program
            // at a time.
            RecordingScan fast = scan_recording_fast(c.frames.data(), layout, frame_count, levels.trigger_level,
                                                     windows, &fast_image, threads);
            ASSERT_EQ(fast_image.length, reference_image.length);
            EXPECT_TRUE(
                std::equal(fast_storage.begin(), fast_storage.begin() + fast_image.length, reference_storage.begin()));
            EXPECT_EQ(fast.result.programs_found, reference.result.programs_found);
            ASSERT_EQ(fast.programs.size(), reference.programs.size());
            ASSERT_FALSE(fast.programs.empty());
            for (size_t k = 0; k < fast.programs.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(fast.programs[k].leader_frame, reference.programs[k].leader_frame);
                EXPECT_EQ(fast.programs[k].found_frame, reference.programs[k].found_frame);
                EXPECT_EQ(fast.programs[k].synced, reference.programs[k].synced);
                EXPECT_EQ(fast.programs[k].sync_frame, reference.programs[k].sync_frame);
                EXPECT_EQ(fast.programs[k].end_frame, reference.programs[k].end_frame);
                EXPECT_EQ(fast.programs[k].sync_offset, reference.programs[k].sync_offset);
            }
            // The fast scan leaves the frames of the bytes out; they are worked out on request.
            // Filling them here would hide a failure of add_byte_frames below.
            EXPECT_TRUE(fast.byte_frames.empty());
            // One program taken: its bytes have their frames, the others none yet.
            add_byte_frames(c.frames.data(), layout, frame_count, levels.trigger_level, windows, 0, fast_image.length,
                            &fast);
            ASSERT_EQ(fast.byte_frames.size(), reference.byte_frames.size());
            // Where the second program's leader begins in the image, as its sync byte has 256
            // leader bytes in front. It is 0 when there is no second program with a sync byte, and
            // the check after it is then skipped.
            const uint32_t first_end =
                fast.programs.size() > 1 && fast.programs[1].synced ? fast.programs[1].sync_offset - 256 : 0;
            if (first_end > 0) {
                // Asking for the first program must leave the next one alone: its first byte still
                // has no frame, so the work was limited to the program that was wanted.
                EXPECT_EQ(fast.byte_frames[first_end], NO_FRAME);
            }
            for (size_t k = 1; k < fast.programs.size(); ++k)
                add_byte_frames(c.frames.data(), layout, frame_count, levels.trigger_level, windows, k,
                                fast_image.length, &fast);
            // Once the remaining programs are taken too, the whole list must match, including
            // entries that belong to no program.
            EXPECT_EQ(fast.byte_frames, reference.byte_frames);
        }
    }
}

// m:ss.mmm back to seconds.
double parse_time(const std::string& text) {
    unsigned minutes = 0, secs = 0, ms = 0;
    // All three numbers must be read, otherwise the text was no time and the values left at 0
    // would pass for one. The text "1:01.010" gives 60 + 1 + 0.010 seconds.
    EXPECT_EQ(sscanf(text.c_str(), "%u:%u.%u", &minutes, &secs, &ms), 3) << text;
    return minutes * 60.0 + secs + ms / 1000.0;
}

// The time a problem shows, in the text and the JSON: the one of its byte, or for a cut program
// the one of its last edge, where the signal stopped.
TEST(Recording, EachProblemGivesTheTimeOfItsPlace) {
    const double data_begin = 0.1 + leader_and_sync_seconds() + 0.001;  // silence, leader, sync, pause

    Bytes broken = game_system();
    // Byte 288, in the data of block 2, which starts at 272. The problem is nevertheless placed at
    // the start of the block, 268, and that is the place whose time is checked.
    broken[7 + 4 + 256 + 1 + 20] ^= 0x10;  // in block 2
    // The machine's framing by hand, a start bit of 1 before byte 30.
    const Bytes hello = hello_basic();
    std::vector<bool> stream;
    for (size_t k = 0; k < hello.size(); ++k) {
        // A start bit comes before each byte and is 0 in a good program. Here it is 1 before byte
        // 30 alone, while the data bits after it stay as they were.
        stream.push_back(k == 30);
        for (int i = 7; i >= 0; --i) stream.push_back((hello[k] >> i) & 1);
    }
    tapesynth::Program bad_start;
    for (size_t i = 0; i < stream.size(); i += 8) {
        uint8_t v = 0;
        // Packs the stream into bytes, top bit first. Past the end of the stream the condition
        // stops before reading it and gives 0, so the last byte is filled with zeros.
        for (size_t j = 0; j < 8; ++j) v = static_cast<uint8_t>((v << 1) | (i + j < stream.size() && stream[i + j]));
        bad_start.data.push_back(v);
    }
    // Says how many bits are real, so that the zeros filled into the last byte are not recorded as
    // well.
    bad_start.data_bits = static_cast<long>(stream.size());

    tapesynth::Program cut_basic = framed(hello);
    cut_basic.data_bits = 9 * 30;  // in line 20, which begins at byte 18
    tapesynth::Program cut_system = framed(game_system());
    cut_system.data_bits = 9 * 300;  // in block 2, which begins at byte 268

    struct Case {
        const char* name;
        tapesynth::Program program;
        std::string problem;
        double bits;  // data bits before the place
        double away;  // bits before where the problem's byte begins, which must not be its time (0: none)
    };
    // For the cut programs the place is one bit before the end, since the last edge on the tape is
    // the one that starts the last bit. For the others it is the first bit of the byte or block
    // named.
    const Case cases[] = {
        {"cut in a line", cut_basic, "cut short in line 20", 9 * 30 - 1, 9 * 18},
        {"cut in a block", cut_system, "cut short in block 2", 9 * 300 - 1, 9 * 268},
        {"bad block", framed(broken), "block 2: checksum", 9 * 268, 0},
        {"start bit", bad_start, "a start bit reads 1", 9 * 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tapesynth::Options options;
        const Decoded d = decode({c.program}, options);
        ASSERT_EQ(d.file.programs.size(), 1u);
        const ProgramReport& p = d.file.programs[0];
        const Problem* problem = nullptr;
        // Keeps the last problem whose text begins with the expected words. Comparing with
        // position 0 leaves out problems that merely mention them further on.
        for (const Problem& q : p.problems) problem = q.text.find(c.problem) == 0 ? &q : problem;
        ASSERT_NE(problem, nullptr) << problems_of(p);
        const std::string report = text_report(d.file);
        const size_t line = report.find(c.problem);
        ASSERT_NE(line, std::string::npos) << report;
        const size_t close = report.find(")\n", line);
        // The time is the last item in the brackets that close the problem's line, so it is cut
        // out between the last comma before the bracket and the bracket itself.
        const std::string time = report.substr(report.rfind(", ", close) + 2, close - report.rfind(", ", close) - 2);
        const std::vector<bool> bits = tapesynth::recorded_bits(c.program);
        const double at = data_begin + bits_seconds({bits.begin(), bits.begin() + long(c.bits)});
        // A byte's time is the frame that completes its image byte: up to 8 bits later.
        EXPECT_GE(parse_time(time) + 0.001, at) << report;
        // The upper bound leaves room for the rest of the image byte. The 1 ms added on the other
        // side makes up for the time being cut, not rounded, to milliseconds when it is printed.
        EXPECT_LE(parse_time(time), at + 0.007) << report;
        if (c.away > 0) {
            const double begins = data_begin + bits_seconds({bits.begin(), bits.begin() + long(c.away)});
            // For a cut program the printed time must lie clearly after the start of the line or
            // block it names, which rules out that the time of the problem's byte was printed in
            // place of the last edge.
            EXPECT_GT(parse_time(time), begins + 0.02) << report;
        }
        EXPECT_NE(json_report(d.file, {}).find(c.problem), std::string::npos);
        // The JSON has to carry the very same text, so both reports must take their time from the
        // same place.
        EXPECT_NE(json_report(d.file, {}).find("\"time\": \"" + time + "\""), std::string::npos);
    }
}

TEST(Recording, TimesAsMinutesSecondsAndMilliseconds) {
    EXPECT_EQ(format_time(0, 44100), "0:00.000");
    // One frame short of a second is 0.99998 s and prints as .999: the milliseconds are cut off,
    // not rounded, so a time is not shown before it has been reached.
    EXPECT_EQ(format_time(44099, 44100), "0:00.999");
    // 61 seconds carry over into one minute, and 441 frames of 44100 are 10 ms, printed with three
    // digits.
    EXPECT_EQ(format_time(44100 * 61 + 441, 44100), "1:01.010");
    EXPECT_EQ(format_time(22050u * 600, 22050), "10:00.000");
}

TEST(Report, HexDump) {
    Bytes bytes;
    for (int i = 0; i < 18; ++i) bytes.push_back(static_cast<uint8_t>(0x40 + i));
    // A byte that cannot be printed keeps its hex value on the left and becomes a dot on the
    // right, which keeps the characters after it in their columns.
    bytes[1] = 0x0D;
    const std::vector<std::string> lines = hex_dump(bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0000  40 0D 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F  |@.BCDEFGHIJKLMNO|");
    // The second line has two bytes; each of the 14 places left takes three blanks, so the text
    // column begins where it does in a full line.
    EXPECT_EQ(lines[1], "0010  50 51" + std::string(14 * 3, ' ') + "  |PQ|");
}

}  // namespace
