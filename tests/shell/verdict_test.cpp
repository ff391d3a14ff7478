// The lines the summary box adds after its first four, from the analysis of a tape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_support.h"
#include "shell/outcomes.h"
#include "shell/verdict.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// The cut falls at the first comma, semicolon or bracket that opens after a space, and the
// separator goes with the tail. A colon does not cut, so "block 2: checksum 3A, the data give 3B"
// keeps its block number and loses only the part from the comma on. The point in "2.7 s" does not
// cut either, and empty text stays empty.
TEST(Verdict, TheFirstProblemInAFewWords) {
    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"cut short in block 2", "cut short in block 2"},
        {"block 2: checksum 3A, the data give 3B", "block 2: checksum 3A"},
        {"the sync byte came 2.7 s after its leader began, later than the 2 s",
         "the sync byte came 2.7 s after its "
         "leader began"},
        {"the entry address is incomplete (its high byte is cut)", "the entry address is incomplete"},
        {"a start bit reads 1; more", "a start bit reads 1"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(few_words(c.text), c.words) << c.text;
}

// Builds a report as if a recording had been converted, but without scanning one: the programs
// become a tape image and the rate is only a number in the format. The scan stays as FileReport
// makes it, so a test that needs times fills in scan, times_of or a problem's from_frame on the
// returned report.
FileReport image_file(const std::vector<tapesynth::Program>& programs, uint32_t rate) {
    FileReport file;
    file.is_wav = true;
    file.format.sample_rate = rate;
    file.image = korvel_image(programs);
    // The image has to be in place first, because the programs, states and problems that the tests
    // read or alter afterwards come out of this analysis.
    analyse_file(&file);
    return file;
}

TEST(Verdict, LinesForEachState) {
    Bytes broken = game_system();
    // Index 31 lies past the 7 bytes of the header and 4 more at the start of the block. One
    // flipped bit there leaves the structure readable, so the expected problem is a checksum in
    // block 1.
    broken[7 + 4 + 20] ^= 0x10;  // in block 1
    std::vector<tapesynth::Program> thirteen(13, framed(hello_basic()));
    // This program skips framed(), which adds a byte of its own: four bytes passed through it are
    // reported as 5, while this one is reported as 1 and tests the singular "byte".
    tapesynth::Program one_byte;
    one_byte.data = {0x07};
    std::string twelve;
    // The box lists at most twelve lines. With thirteen programs the last is only counted in "...
    // 1 more", yet the closing sentence still speaks for it.
    for (int k = 1; k <= 12; ++k) twelve += "\n" + std::to_string(k) + " BASIC \"H\": intact";
    // The closing sentence about intact programs is expected only when nothing is damaged or
    // unknown. The advice to resample starts strictly above VERDICT_RATE_LIMIT: 150001 brings it,
    // the limit itself does not.
    const struct {
        const char* name;
        FileReport file;
        std::string text;
    } cases[] = {
        {"intact", image_file({framed(hello_basic()), framed(game_system())}, 44100),
         "\n\nWritten to t.cas\n1 BASIC \"H\": intact\n2 SYSTEM \"GAME\": intact\nEvery program came through intact."},
        // No times without the scan of a recording.
        {"damaged", image_file({framed(broken)}, 44100),
         "\n\nWritten to t.cas\n1 SYSTEM \"GAME\": damaged: block 1: checksum F0"},
        {"unknown", image_file({framed({1, 2, 3, 4})}, 44100), "\n\nWritten to t.cas\n1 unknown data (5 bytes)"},
        {"thirteen", image_file(thirteen, 44100),
         "\n\nWritten to t.cas" + twelve + "\n... 1 more: korvel-list t.cas\nEvery program came through intact."},
        {"above the rate", image_file({framed({1, 2, 3, 4})}, 150001),
         "\n\nWritten to t.cas\n1 unknown data (5 bytes)\nAt 150001 frames a second the first bit of every program "
         "is read wrong:\nresample the recording to 48000 (or record it at 44100) and convert it again."},
        {"one byte", image_file({one_byte}, 44100), "\n\nWritten to t.cas\n1 unknown data (1 byte)"},
        {"no byte", image_file({tapesynth::Program()}, 44100), "\n\nWritten to t.cas\n1 unknown data (0 bytes)"},
        {"at the rate", image_file({framed({1, 2, 3, 4})}, VERDICT_RATE_LIMIT),
         "\n\nWritten to t.cas\n1 unknown data (5 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict_text(c.file, "t.cas"), c.text) << c.name;
}

TEST(Verdict, ALeaderWithoutItsProgramHasItsTime) {
    // At 1000 frames a second a frame number is also a time in milliseconds, so the expected times
    // can be read straight from the frames.
    FileReport file = image_file({framed(hello_basic())}, 1000);
    ProgramTimes synced;
    synced.synced = true;
    synced.sync_offset = 256;
    ProgramTimes lone;
    lone.leader_frame = 61500;  // 1:01.500 at 1000 frames a second
    file.scan.programs = {synced, lone};
    // The image's only program takes scan entry 0. Entry 1 is neither synced nor claimed by a
    // program, so it gets a line of its own, numbered on from the programs. With it there, the
    // closing sentence about intact programs is left out although the one program is intact.
    file.times_of = {0};
    EXPECT_EQ(verdict_text(file, "out.cas"),
              "\n\nWritten to out.cas\n1 BASIC \"H\": intact\n2 a leader at 1:01.500 without its program");
}

// The verdict in short, for the line of one recording among several.
TEST(Verdict, InShort) {
    Bytes broken = game_system();
    broken[7 + 4 + 20] ^= 0x10;  // in block 1
    Bytes blank_name = broken;
    // Bytes 1 to 6 hold the name. With spaces there the verdict has no name to show and falls back
    // to the program's number, "program 2".
    for (size_t k = 1; k <= 6; ++k) blank_name[k] = ' ';
    FileReport lone = image_file({framed(hello_basic())}, 1000);
    ProgramTimes synced;
    synced.synced = true;
    // A default ProgramTimes is not synced, so the last two entries count as leaders without their
    // program.
    lone.scan.programs = {synced, ProgramTimes(), ProgramTimes()};
    FileReport timed = image_file({framed(hello_basic()), framed(broken)}, 1000);
    // Set after the analysis, which had no recording to take a time from. Index 1 is the damaged
    // program; an intact one might have no problems[0] to write to.
    timed.programs[1].problems[0].from_frame = 3012;  // where the recording shows it: 0:03.012
    const struct {
        const char* name;
        FileReport file;
        const char* text;
    } cases[] = {
        {"intact", image_file({framed(hello_basic()), framed(game_system()), framed(hello_basic())}, 44100),
         "3 programs, all intact"},
        {"one intact", image_file({framed(hello_basic())}, 44100), "1 program, intact"},
        {"damaged", image_file({framed(hello_basic()), framed(broken), framed(broken)}, 44100),
         "3 programs, 2 damaged (GAME)"},
        {"damaged at a time", timed, "2 programs, 1 damaged (GAME at 0:03.012)"},
        {"a blank name", image_file({framed(hello_basic()), framed(blank_name)}, 44100),
         "2 programs, 1 damaged (program 2)"},
        {"unknown", image_file({framed({1, 2, 3}), framed(broken)}, 44100),
         "2 programs, 1 damaged (GAME), 1 unknown data"},
        {"leaders without their program", lone, "1 program, 2 leaders without their program"},
        {"no program", image_file({}, 44100), "0 programs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(short_verdict(c.file), c.text) << c.name;
        // The expected answer is taken from the text, so the two functions must agree. An intact
        // program followed by lone leaders, unknown data and a tape with no program all have to
        // give false.
        EXPECT_EQ(came_through_intact(c.file), std::string(c.text).find("intact") != std::string::npos) << c.name;
    }
    // The table holds its own copy of this report, so removing an entry here affects only the
    // check below, which wants the singular "leader".
    lone.scan.programs.pop_back();
    EXPECT_EQ(short_verdict(lone), "1 program, 1 leader without its program");
}

// A BASIC data file is one line, numbered as korvel-list numbers it; its first damaged record's
// first problem in a few words, after the record's place in the file.
TEST(Verdict, ADataFileOnOneLine) {
    // The comma inside quotes in b belongs to the text. In bad the \xC1 has to end its literal,
    // because a hex escape would also swallow any hex digits that followed it.
    const tapesynth::Program a = framed(record("ALPHA,BETA")), b = framed(record("\"X,Y\",3")),
                             c = framed(record("GAMMA")), bad = framed(record("CDEFGHI\xC1"));
    FileReport timed = image_file({framed(hello_basic()), a, b, bad, framed(game_system())}, 1000);
    timed.programs[3].problems[0].from_frame = 3012;  // where the recording shows it: 0:03.012
    FileReport uncertain = image_file({a, b, c}, 44100);
    uncertain.programs[1].state = STATE_UNCERTAIN;  // as the rescue leaves a record read once with doubts
    // Three records and twelve programs make fifteen analysed programs but only thirteen lines.
    // The limit of twelve counts lines, so one is left over, not three.
    std::vector<tapesynth::Program> first_of_thirteen = {a, b, c};
    for (int k = 0; k < 12; ++k) first_of_thirteen.push_back(framed(hello_basic()));
    std::string eleven;
    // Numbering starts at 2 because the data file as a whole takes number 1.
    for (int k = 2; k <= 12; ++k) eleven += "\n" + std::to_string(k) + " BASIC \"H\": intact";
    // Neighbouring records join into one data file, and a program of another kind between them
    // ends it: a, b, GAME, c gives files of 2 records and 1 record. When several records are
    // damaged, only the first is described, so the C2 in the third never appears.
    const struct {
        const char* name;
        FileReport file;
        std::string text;
    } cases[] = {
        {"between two programs", image_file({framed(hello_basic()), a, b, c, framed(game_system())}, 44100),
         "\n\nWritten to t.cas\n1 BASIC \"H\": intact\n2 data file (3 records): intact\n3 SYSTEM \"GAME\": "
         "intact\nEvery "
         "program came through intact."},
        {"one record", image_file({a}, 44100),
         "\n\nWritten to t.cas\n1 data file (1 record): intact\nEvery program "
         "came through intact."},
        {"two files apart", image_file({a, b, framed(game_system()), c}, 44100),
         "\n\nWritten to t.cas\n1 data file (2 records): intact\n2 SYSTEM \"GAME\": intact\n3 data file (1 record): "
         "intact\nEvery program came through intact."},
        {"a damaged record", image_file({a, bad, framed(record("XYZWVUTS\xC2"))}, 44100),
         "\n\nWritten to t.cas\n1 data file (3 records): damaged: record 2: a byte of the record is not text: {C1}"},
        {"a damaged record at a time", timed,
         "\n\nWritten to t.cas\n1 BASIC \"H\": intact\n2 data file (3 records): damaged at 0:03.012: record 3: a byte "
         "of the record is not text: {C1}\n3 SYSTEM \"GAME\": intact"},
        {"an uncertain record", uncertain, "\n\nWritten to t.cas\n1 data file (3 records): uncertain: record 2"},
        // Twelve lines: the data file's and eleven programs', the twelfth program told as one more.
        {"the line limit", image_file(first_of_thirteen, 44100),
         "\n\nWritten to t.cas\n1 data file (3 records): intact" + eleven +
             "\n... 1 more: korvel-list t.cas\nEvery program came through intact."},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict_text(c.file, "t.cas"), c.text) << c.name;
}

// A leader without its program is numbered after a data file as after one program.
TEST(Verdict, ALeaderWithoutItsProgramAfterADataFile) {
    FileReport file = image_file({framed(record("A,B")), framed(record("C"))}, 1000);
    ProgramTimes synced;
    synced.synced = true;
    ProgramTimes lone;
    lone.leader_frame = 61500;
    file.scan.programs = {synced, synced, lone};
    file.times_of = {0, 1};
    EXPECT_EQ(verdict_text(file, "out.cas"),
              "\n\nWritten to out.cas\n1 data file (2 records): intact\n2 a leader at 1:01.500 without its program");
    EXPECT_EQ(short_verdict(file), "1 program, 1 leader without its program");
}

// The verdict in short counts a data file once, damaged once however many of its records are.
TEST(Verdict, InShortADataFileIsOneProgram) {
    const tapesynth::Program a = framed(record("ALPHA,BETA")), b = framed(record("\"X,Y\",3")),
                             bad = framed(record("CDEFGHI\xC1"));
    Bytes broken = game_system();
    broken[7 + 4 + 20] ^= 0x10;  // in block 1
    FileReport timed = image_file({framed(hello_basic()), a, bad, bad}, 1000);
    // Index 2 is the first of the two bad records, and its time is the one shown. A data file has
    // no name, so the verdict gives its number.
    timed.programs[2].problems[0].from_frame = 3012;
    // Only the first damaged program is identified in the brackets: in the last case both are
    // damaged, and the text gives "program 1" without mentioning GAME.
    const struct {
        const char* name;
        FileReport file;
        const char* text;
    } cases[] = {
        {"intact", image_file({framed(hello_basic()), a, b, a, framed(game_system())}, 44100),
         "3 programs, all intact"},
        {"one data file", image_file({a, b}, 44100), "1 program, intact"},
        {"two damaged records", image_file({framed(hello_basic()), a, bad, bad}, 44100),
         "2 programs, 1 damaged (program 2)"},
        {"at a time", timed, "2 programs, 1 damaged (program 2 at 0:03.012)"},
        {"a damaged program after it", image_file({a, bad, framed(broken)}, 44100),
         "2 programs, 2 damaged (program 1)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(short_verdict(c.file), c.text) << c.name;
        EXPECT_EQ(came_through_intact(c.file), std::string(c.text).find("intact") != std::string::npos) << c.name;
    }
}

}  // namespace
