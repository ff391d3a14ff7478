// The summary box's added lines on the built korvel: what came through, program by program, as
// korvel-list judges the same recording; the first four lines as they always were.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "analysis/analysis_support.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

// Synthesizes tapes, runs the built korvel on them and checks the lines its box adds after the
// first four, with korvel-list run on the same wav as the witness for verdicts and times. A
// Recording keeps the frames beside the options they were made with: drop_out can silence part of
// the frames, and wav_of then writes a header with the matching rate, bits and channels. The table
// from cases() drives the first test, program_lines splits the box and line_with finds the
// matching line of the report. The remaining tests cover the form checker, a very long tape and
// the time of a cut.
struct Recording {
    Bytes frames;
    tapesynth::Options options;
};

Recording synthesized(const std::vector<tapesynth::Program>& programs, const tapesynth::Options& options) {
    return {tapesynth::synthesize_frames(programs, options), options};
}

Bytes wav_of(const Recording& r) {
    return tapesynth::wav_file(r.frames, r.options.sample_rate, r.options.bits, r.options.channels);
}

// The box's lines after "Written to OUT".
std::vector<std::string> program_lines(const std::string& added) {
    std::vector<std::string> lines;
    // Starts at 1 to pass over the line break the text begins with, so this finds the end of the
    // "Written to" line. In "\nWritten to t.cas\nX\n" that is position 17; the loop takes "X" and
    // stops at the last line break, adding no empty line.
    size_t at = added.find('\n', 1);
    while (at != std::string::npos && at + 1 < added.size()) {
        const size_t end = added.find('\n', at + 1);
        lines.push_back(added.substr(at + 1, end - at - 1));
        at = end;
    }
    return lines;
}

// The line of korvel-list's report that holds both texts, "" when none does.
std::string line_with(const std::string& report, const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = report.find('\n', at);
        const std::string l = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Both texts must stand on one line; otherwise the time of one program and the verdict on
        // another would pass for a match.
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return l;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

tapesynth::Options at_rate(uint32_t rate, double noise = 0, unsigned seed = 0) {
    tapesynth::Options o;
    o.sample_rate = rate;
    o.noise = noise;
    o.seed = seed;
    return o;
}

// One tape and the box expected for it. The count in programs can exceed the numbered lines, since
// records are counted singly but share a line: the first case has 5 programs on 3 lines.
struct Case {
    const char* name;
    Recording recording;
    std::vector<std::string> lines;  // the lines after "Written to t.cas"; a time as "@" is korvel-list's
    int programs;                    // the third line's count
};

std::vector<Case> cases() {
    tapesynth::Program leader_only;
    // With no sync byte the tape holds a leader that no program follows.
    leader_only.sync = false;
    Recording dropout = synthesized({framed(game_system()), framed(hello_basic())}, at_rate(22050));
    // 20 ms of silence in the SYSTEM program's first block: the program ends there.
    drop_out(&dropout.frames, 0.1 + leader_and_sync_seconds() + 0.15, 20, 22050);
    std::vector<tapesynth::Program> many;
    for (int k = 0; k < 14; ++k) many.push_back(framed(hello_basic()));
    std::vector<std::string> many_lines;
    for (int k = 1; k <= 12; ++k) many_lines.push_back(std::to_string(k) + " BASIC \"H\": intact");
    many_lines.push_back("... 2 more: korvel-list t.cas");
    many_lines.push_back("Every program came through intact.");
    Bytes broken = game_system();
    // Skips 7 bytes for the 55 and the six-character name, then 4 for the block's 3C, count and
    // address, and lands on the 21st data byte of block 1. Flipping one bit there shifts the sum
    // by 16, so the stored checksum no longer fits.
    broken[7 + 4 + 20] ^= 0x10;  // in block 1
    // A data file first: the damaged program on the twelfth line is the fourteenth read.
    std::vector<tapesynth::Program> after_records = {framed(record("A,B")), framed(record("C")),
                                                     framed(record("D,E,F"))};
    std::vector<std::string> after_lines = {"1 data file (3 records): intact"};
    for (int k = 2; k <= 11; ++k) {
        after_records.push_back(framed(hello_basic()));
        after_lines.push_back(std::to_string(k) + " BASIC \"H\": intact");
    }
    after_records.push_back(framed(broken));
    after_lines.push_back("12 SYSTEM \"GAME\": damaged at @: block 1: checksum");
    after_lines.push_back("korvel-list --rescue --extract FOLDER t.wav may recover it");
    // Every entry ends either with the sentence that all came through intact or with the advice to
    // try --rescue; a lone leader and unknown data call for the advice as well.
    return {
        {"a BASIC program, a data file and a SYSTEM program",
         synthesized({framed(hello_basic()), framed(record("ALPHA,BETA")), framed(record("\"X,Y\",3")),
                      framed(record("GAMMA")), framed(game_system())},
                     at_rate(22050)),
         {"1 BASIC \"H\": intact", "2 data file (3 records): intact", "3 SYSTEM \"GAME\": intact",
          "Every program came through intact."},
         5},
        {"a damaged record",
         synthesized({framed(record("A,B")), framed(record("CDEFGHI\xC1"))}, at_rate(22050)),
         {"1 data file (2 records): damaged at @: record 2: a byte of the record is not text: {C1}",
          "korvel-list --rescue --extract FOLDER t.wav may recover it"},
         2},
        {"the twelfth line after a data file", synthesized(after_records, at_rate(11025)), after_lines, 14},
        {"intact",
         synthesized({framed(hello_basic()), framed(game_system())}, at_rate(44100)),
         {"1 BASIC \"H\": intact", "2 SYSTEM \"GAME\": intact", "Every program came through intact."},
         2},
        {"cut by a dropout",
         dropout,
         {"1 SYSTEM \"GAME\": damaged at @: cut short in block 1", "2 BASIC \"H\": intact",
          "korvel-list --rescue --extract FOLDER t.wav may recover it"},
         2},
        {"noise in a SYSTEM block",
         synthesized({framed(game_system())}, at_rate(22050, 0.15, 1)),
         {"1 SYSTEM \"GAME\": damaged at @: block", "korvel-list --rescue --extract FOLDER t.wav may recover it"},
         1},
        {"a leader without its program",
         synthesized({framed(hello_basic()), leader_only}, at_rate(44100)),
         {"1 BASIC \"H\": intact", "2 a leader at @ without its program",
          "korvel-list --rescue --extract FOLDER t.wav may recover it"},
         2},
        // The bytes korvel-list counts: the four, and the one korvel completes the last bit with.
        {"unknown data",
         synthesized({framed({0x01, 0x02, 0x03, 0x04})}, at_rate(44100)),
         {"1 unknown data (5 bytes)", "korvel-list --rescue --extract FOLDER t.wav may recover it"},
         1},
        {"192 kHz",
         synthesized({framed(hello_basic())}, at_rate(192000)),
         {"1 BASIC \"H\": damaged", "At 192000 frames a second the first bit of every program is read wrong:",
          "resample the recording to 48000 (or record it at 44100) and convert it again.",
          "korvel-list --rescue --extract FOLDER t.wav may recover it"},
         1},
        {"more than twelve programs", synthesized(many, at_rate(11025)), many_lines, 14},
    };
}

TEST(Verdict, EachProgramAsKorvelListJudgesIt) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("t.wav"), wav_of(c.recording));
        const ProgramRun r = run_built_korvel(dir.path(), {"t"});
        // A damaged tape is told in words: the file was written.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string four = first_four_lines(r.out);
        EXPECT_EQ(four.rfind("korvel finished\nConversion complete\nInput levels min:", 0), 0u) << r.out;
        // The size is taken from the image actually written. The line break before the count keeps
        // 15 from passing for 5, and this line says "programs" even for one.
        EXPECT_NE(four.find("\n" + std::to_string(c.programs) + " programs found\n" +
                            std::to_string(read_file(dir.file("t.cas")).size()) + " bytes total\n"),
                  std::string::npos)
            << r.out;
        const std::string added = added_lines(r.out);
        EXPECT_EQ(verdict_form(added, "t.cas"), "");
        const std::vector<std::string> lines = program_lines(added);
        // Must stop the test on a mismatch, because the loop below indexes c.lines by the position
        // in lines.
        ASSERT_EQ(lines.size(), c.lines.size()) << added;
        const ProgramRun list = run_program(KORVEL_LIST_BINARY, {"t.wav"}, dir.path());
        for (size_t k = 0; k < lines.size(); ++k) {
            SCOPED_TRACE(lines[k]);
            const std::string& want = c.lines[k];
            const size_t at = want.find('@');
            // No time in this entry, so there is nothing to look up in korvel-list's report.
            if (at == std::string::npos) {
                // A line given whole, or its beginning when the words that follow depend on the noise.
                if (want.find("damaged") != std::string::npos || want.find(": block") != std::string::npos)
                    EXPECT_EQ(lines[k].rfind(want, 0), 0u);
                else EXPECT_EQ(lines[k], want);
                continue;
            }
            // Once the text before the @ agrees, the same index marks the start of the time in the
            // real line.
            ASSERT_EQ(lines[k].rfind(want.substr(0, at), 0), 0u);
            const std::string rest = lines[k].substr(at);
            // The time runs to the next blank. In "0:02.345: cut short" that gives "0:02.345:",
            // whose colon is dropped to leave 8 characters; after a lone leader's time there is no
            // colon.
            std::string time = rest.substr(0, rest.find(' '));
            if (!time.empty() && time.back() == ':') time.pop_back();
            ASSERT_EQ(time.size(), 8u) << rest;
            EXPECT_EQ(lines[k].substr(at + time.size()).rfind(want.substr(at + 1), 0), 0u);
            // The same time on the line of korvel-list's report that tells the same thing.
            const std::string words = lines[k].substr(
                lines[k].find(": ", at) == std::string::npos ? lines[k].size() : lines[k].find(": ", at) + 2);
            // The words are what follows the first ": " after the time, so the one behind the
            // program's name is not taken. The report puts them right after "damaged: ", with its
            // time elsewhere on the line. A lone leader has no such words and is looked up by its
            // missing sync byte.
            const std::string told = words.empty() ? "without a sync byte" : "damaged: " + words;
            EXPECT_NE(line_with(list.out, told, time), "") << list.out;
        }
    }
}

// The reader of the added lines the other tests use takes the forms of the verdict and no other.
TEST(Verdict, TheFormsOfTheAddedLines) {
    // Many rejected entries sit one detail away from an accepted one: "(2 byte)" against "(1
    // byte)", or the 192000 line without the line that must follow it. The order counts too: the
    // debug.wav line comes after the programs, and the advice to rescue comes last, never after
    // the sentence that all is intact.
    const struct {
        const char* added;
        bool good;
    } cases[] = {
        {"\nWritten to t.cas\n", true},
        {"\nWritten to t.cas\n1 BASIC \"H\": intact\nEvery program came through intact.\n", true},
        {"\nWritten to t.cas\n2 SYSTEM \"A: B\": damaged at 1:02.003: block 1: checksum 00\n", true},
        {"\nWritten to t.cas\n2 SYSTEM \"GAME\": damaged: cut short in block 1\n", true},
        {"\nWritten to t.cas\n1 unknown data (1 byte)\n2 unknown data (10 bytes)\n", true},
        {"\nWritten to t.cas\n3 a leader at 0:00.100 without its program\n... 4 more: korvel-list t.cas\n", true},
        {"\nWritten to t.cas\nAt 192000 frames a second the first bit of every program is read wrong:\nwhat to do\n",
         true},
        {"\nWritten to t.cas\n1 BASIC \"H\": intact\nNo debug.wav was written: it cannot be created in this folder.\n",
         true},
        {"\nWritten to t.cas\nNo debug.wav was written: it cannot be created in this folder.\n1 BASIC \"H\": intact\n",
         false},
        {"Written to t.cas\n", false},
        {"\nWritten to u.cas\n", false},
        {"\nWritten to t.cas", false},
        {"\nWritten to t.cas\n1 BASIC \"H\": fine\n", false},
        {"\nWritten to t.cas\n1 BASIC \"H\": damaged at 0:1.2: x\n", false},
        {"\nWritten to t.cas\n1 BASIC \"H\": damaged: \n", false},
        {"\nWritten to t.cas\n1 unknown data (2 byte)\n", false},
        {"\nWritten to t.cas\nx a leader at 0:00.100 without its program\n", false},
        {"\nWritten to t.cas\nAt 192000 frames a second the first bit of every program is read wrong:\n", false},
        {"\nWritten to t.cas\n1 BASIC \"H\": damaged: x\nkorvel-list --rescue --extract FOLDER t.wav may recover it\n",
         true},
        {"\nWritten to t.cas\n1 BASIC \"H\": damaged: x\nNo debug.wav was written: it cannot be created in this "
         "folder.\nkorvel-list --rescue --extract FOLDER t.wav may recover it\n",
         true},
        {"\nWritten to t.cas\nkorvel-list --rescue --extract FOLDER t.wav may recover it\n1 BASIC \"H\": damaged: x\n",
         false},
        {"\nWritten to t.cas\n1 BASIC \"H\": intact\nEvery program came through intact.\nkorvel-list --rescue "
         "--extract FOLDER t.wav may recover it\n",
         false},
        {"\nWritten to t.cas\n1 BASIC \"H\": damaged: x\nkorvel-list --rescue --extract FOLDER  may recover it\n",
         false},
        {"\nWritten to t.cas\n1 data file (1 record): intact\n2 data file (12 records): intact\n", true},
        {"\nWritten to t.cas\n2 data file (3 records): damaged at 0:01.250: record 2: a byte of the record\n", true},
        {"\nWritten to t.cas\n2 data file (3 records): damaged: record 3: a byte\n3 data file (2 records): "
         "uncertain: record 1\n",
         true},
        {"\nWritten to t.cas\n1 data file (1 records): intact\n", false},
        {"\nWritten to t.cas\n1 data file (3 records): damaged: a byte\n", false},
        {"\nWritten to t.cas\n1 data file (3 records): damaged at 0:01.250: record 2: \n", false},
    };
    // verdict_form gives an empty text for a good form, so emptiness is compared with the flag.
    for (const auto& c : cases) EXPECT_EQ(verdict_form(c.added, "t.cas").empty(), c.good) << c.added;
}

// The lines of `report` that hold `text`.
size_t lines_with(const std::string& report, const std::string& text) {
    size_t count = 0;
    // Counts occurrences, which equals lines only while the text appears at most once in each. The
    // search moves on by the text's length, so the text must not be empty.
    for (size_t at = report.find(text); at != std::string::npos; at = report.find(text, at + text.size())) ++count;
    return count;
}

// A tape of more programs than any fixed room for their places would hold, and after them a
// leader without its program: the box counts every leader korvel-list reports, and does not say
// that everything came through intact while korvel-list reports the lone leader.
TEST(Verdict, ThreeHundredProgramsAndALeaderWithoutItsProgram) {
    tapesynth::Program leader_only;
    leader_only.sync = false;
    std::vector<tapesynth::Program> programs(300, framed(hello_basic()));
    programs.push_back(leader_only);
    TempDir dir;
    write_file(dir.file("t.wav"), wav_of(synthesized(programs, at_rate(11025))));
    const ProgramRun r = run_built_korvel(dir.path(), {"t"});
    const ProgramRun list = run_program(KORVEL_LIST_BINARY, {"t.wav"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // korvel counts the lone leader as a program, 300 + 1, while the heading of korvel-list's
    // report below says 300.
    EXPECT_NE(first_four_lines(r.out).find("\n301 programs found\n"), std::string::npos) << r.out;
    // korvel-list: 300 programs, all intact, and the leader without its sync byte.
    EXPECT_NE(list.out.find("t.wav: recording, 11025 Hz, 8-bit mono, levels -64 to 64, 300 programs in "),
              std::string::npos)
        << list.out;
    // The two blanks and the line end keep a phrase such as "all intact" out of the count.
    EXPECT_EQ(lines_with(list.out, "  intact\n"), 300u) << list.out;
    EXPECT_EQ(lines_with(list.out, " without a sync byte"), 1u) << list.out;

    const std::vector<std::string> lines = program_lines(added_lines(r.out));
    EXPECT_EQ(verdict_form(added_lines(r.out), "t.cas"), "");
    std::vector<std::string> expected;
    for (int k = 1; k <= 12; ++k) expected.push_back(std::to_string(k) + " BASIC \"H\": intact");
    expected.push_back("... 289 more: korvel-list t.cas");  // 288 programs and the lone leader
    // All 300 programs are intact, but the leader hidden in the "more" line still brings this
    // advice in place of the closing sentence.
    expected.push_back("korvel-list --rescue --extract FOLDER t.wav may recover it");
    EXPECT_EQ(lines, expected) << r.out;
}

// The time of a program cut by a dropout is where its signal stopped.
TEST(Verdict, ACutProgramIsDamagedWhereItsSignalStopped) {
    Recording dropout = synthesized({framed(game_system())}, at_rate(22050));
    // Serves both as the start of the silence and as the mark the reported time is measured
    // against.
    const double stop = 0.1 + leader_and_sync_seconds() + 0.15;
    drop_out(&dropout.frames, stop, 20, 22050);
    TempDir dir;
    write_file(dir.file("t.wav"), wav_of(dropout));
    // A second name sends the image to out.cas, while the advice must go on naming the recording,
    // t.wav.
    const ProgramRun r = run_built_korvel(dir.path(), {"t", "out"});
    const std::vector<std::string> lines = program_lines(added_lines(r.out));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1], "korvel-list --rescue --extract FOLDER t.wav may recover it");
    unsigned minutes = 0, seconds = 0, ms = 0;
    // Three converted fields are required. The last can be read as a whole number of milliseconds
    // because it is printed with three digits: 1:02.003 gives 1, 2 and 3, hence 62.003 seconds.
    ASSERT_EQ(sscanf(lines[0].c_str(), "1 SYSTEM \"GAME\": damaged at %u:%u.%u:", &minutes, &seconds, &ms), 3)
        << lines[0];
    const double at = minutes * 60.0 + seconds + ms / 1000.0;
    // The reported time may lie up to 10 ms before the silence begins, but at most 1 ms after it.
    EXPECT_LE(at, stop + 0.001);
    EXPECT_GE(at, stop - 0.01);
    EXPECT_EQ(added_lines(r.out).rfind("\nWritten to out.cas\n", 0), 0u);
}

}  // namespace
