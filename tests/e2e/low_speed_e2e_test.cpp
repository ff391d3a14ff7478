// korvel-list and korvel as built on synthesized 500- and 250-baud recordings: every program
// listed with its bytes, name, speed, times and state; its files extracted, the .cas the tape's
// own image that the machine's loader reads; the mixed tape; a dropout; korvel's box.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/low_speed_loader.h"
#include "e2e/run_program.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

// Checks korvel-list and korvel from end to end: a test synthesizes a recording from known program
// bytes, writes it into a TempDir, runs the built binary there and compares its exit code, report
// and files with what went in. korvel_list runs inside that directory, so tests pass bare file
// names and read results back through dir.file. rows_of and seconds_of turn the printed report
// into columns and times that can be compared, and low_image gives the bytes an extracted
// low-speed image must have.
ProgramRun korvel_list(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(KORVEL_LIST_BINARY, args, dir.path());
}

// A program row of the text report, split at its blanks: #, offset, framing ("start_bit" for
// "start bit"), type, name, bytes, baud, leader, sync, end, state.
std::vector<std::vector<std::string>> rows_of(const std::string& report) {
    // Only lines with two blanks and then a digit from 1 to 9 count as rows, so headings and the
    // notes about damage drop out. Columns are found by position, and a missing or extra word
    // shifts the ones after it; callers therefore assert the row's size before they index it.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        // The length test comes first, so that a short line is never indexed past its end.
        if (line.size() < 4 || line[0] != ' ' || line[1] != ' ' || line[2] < '1' || line[2] > '9') continue;
        const size_t framing = line.find("start bit");
        // Joins the two words into one, so that a row with a start bit has as many columns as a
        // row whose framing is a single word.
        if (framing != std::string::npos) line[framing + 5] = '_';
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

// m:ss.mmm in seconds.
double seconds_of(const std::string& time) {
    // "1:02.500" gives 62.5. Text after the number is ignored, so a tail cut from a report line
    // can be passed as it is; text that doesn't begin with a time gives -1, which no real time
    // equals.
    unsigned m = 0;
    double s = 0;
    return sscanf(time.c_str(), "%u:%lf", &m, &s) == 2 ? m * 60.0 + s : -1.0;
}

const std::vector<uint8_t> BASIC_BYTES =
    tapesynth::basic_program('S', {"10 REM LOW SPEED", "20 FOR I=1 TO 9:PRINT I;:NEXT", "30 END"}, 0x42E9);

// Blocks of 64 bytes lie end to end from 0x7000: block 0 at 0x7000, block 1 at 0x7040, block 2 at
// 0x7080. The last argument, 0x7000, is the entry address the loader check expects.
std::vector<uint8_t> system_bytes(size_t blocks) {
    std::vector<tapesynth::SystemBlock> b;
    for (size_t k = 0; k < blocks; ++k) {
        tapesynth::SystemBlock block;
        block.address = static_cast<uint16_t>(0x7000 + 64 * k);
        // 37 is odd, so the 64 bytes of a block all differ, and k * 11 makes the blocks differ
        // from each other: block 0 starts with 0x55, block 1 with 0x60. A byte lost, repeated or
        // taken from the wrong block therefore shows in the comparison.
        for (size_t i = 0; i < 64; ++i) block.data.push_back(static_cast<uint8_t>(i * 37 + k * 11 + 0x55));
        b.push_back(block);
    }
    return tapesynth::system_program("GAME", b, 0x7000);
}

// The leader is counted in bytes and doesn't include the sync byte. At 500 baud a byte lasts 16
// ms, so 255 leader bytes take 4.08 s and 83 about 1.33 s.
tapesynth::LowProgram low_program(const std::vector<uint8_t>& data, unsigned leader_bytes) {
    tapesynth::LowProgram p;
    p.data = data;
    p.leader_bytes = leader_bytes;
    return p;
}

// The image of one program as korvel-list writes it at low speed: 256 zero bytes, A5, its bytes.
std::vector<uint8_t> low_image(const std::vector<uint8_t>& data) {
    // The leader is 256 bytes whatever the recording had: tapes made with 83 or 255 leader bytes
    // are compared with this same image.
    return tapesynth::low_expected_cas({low_program(data, 256)});
}

TEST(LowSpeedList, RecordingsListedAndExtractedAsTheTapeHoldsThem) {
    // Each baud is tried at exact speed, 5% slow and 5% fast, with both sample widths, both
    // polarities and several sample rates. The short leader of 83 bytes goes with the fast tapes.
    const struct Case {
        unsigned baud;
        uint32_t rate;
        unsigned bits;
        bool inverted;
        double speed;
        unsigned leader;
    } cases[] = {
        {500, 44100, 16, false, 1.00, 255}, {500, 22050, 8, true, 1.05, 83},  {500, 48000, 16, true, 0.95, 255},
        {250, 44100, 16, true, 0.95, 255},  {250, 11025, 8, false, 1.05, 83}, {250, 22050, 16, false, 1.00, 255},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.baud) + " baud, " + std::to_string(c.rate) + " Hz, " +
                                 std::to_string(c.bits) + " bits, speed " + std::to_string(c.speed) +
                                 (c.inverted ? ", inverted" : "");
        TempDir dir;
        tapesynth::LowOptions o;
        o.baud = c.baud;
        o.sample_rate = c.rate;
        o.bits = c.bits;
        o.inverted = c.inverted;
        o.speed = c.speed;
        o.noise = 0.01;
        const std::vector<uint8_t> system = system_bytes(2);
        write_file(dir.file("low.wav"), tapesynth::low_synthesize_wav(
                                            {low_program(BASIC_BYTES, c.leader), low_program(system, c.leader)}, o));
        // The plain listing comes first, without extraction; exit code 0 here stands for a tape on
        // which each program is intact.
        const ProgramRun r = korvel_list(dir, {"low.wav"});
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out << r.err;
        const std::vector<std::vector<std::string>> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), 2u) << what << "\n" << r.out;
        // The nominal baud is expected even where the tape runs at 0.95 or 1.05 of its speed: the
        // report names the format, not the measured rate.
        const std::string baud = std::to_string(c.baud);
        const std::vector<std::string> basic = {"BASIC", "S", std::to_string(BASIC_BYTES.size()), baud};
        const std::vector<std::string> game = {"SYSTEM", "GAME", std::to_string(system.size()), baud};
        // The row sizes are asserted because columns up to index 10 are read below; a failed
        // ASSERT leaves the test before an index can run past the end.
        ASSERT_EQ(rows[0].size(), 11u) << r.out;
        ASSERT_EQ(rows[1].size(), 11u) << r.out;
        // Columns 3 to 6 are type, name, bytes and baud; the end iterator at 7 is exclusive.
        EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 3, rows[0].begin() + 7), basic) << what << r.out;
        EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 3, rows[1].begin() + 7), game) << what << r.out;
        EXPECT_EQ(rows[0][10], "intact") << what;
        EXPECT_EQ(rows[1][10], "intact") << what;
        // The second program's leader begins after the first one ends.
        EXPECT_GT(seconds_of(rows[1][7]), seconds_of(rows[0][9])) << what << r.out;

        const ProgramRun x = korvel_list(dir, {"--extract", "out", "low.wav"});
        EXPECT_EQ(x.exit_code, 0) << what << x.out << x.err;
        // Extracted files are named after the recording, the program's number on the tape and its
        // name, so the second program, GAME, becomes low-2-GAME.
        EXPECT_EQ(read_file(dir.file("out/low-1-S.cas")), low_image(BASIC_BYTES)) << what;
        EXPECT_EQ(read_file(dir.file("out/low-2-GAME.cas")), low_image(system)) << what;
        EXPECT_NE(x.out.find("a " + baud + "-baud tape image"), std::string::npos) << x.out;
        EXPECT_FALSE(read_file(dir.file("out/low-1-S.bas")).empty()) << what;
        const std::vector<uint8_t> listing = read_file(dir.file("out/low-1-S.txt"));
        EXPECT_NE(std::string(listing.begin(), listing.end()).find("20 FOR I=1 TO 9:PRINT I;:NEXT\n"),
                  std::string::npos)
            << what;
        EXPECT_FALSE(read_file(dir.file("out/low-2-GAME.cmd")).empty()) << what;
        // The loader check below covers 500-baud tapes only; for 250 baud the test ends with the
        // comparison of the extracted bytes.
        if (c.baud != 500) continue;
        // The extracted images load on the machine as the tape itself does.
        for (const LoaderTiming& timing : {MODEL_I, MODEL_III}) {
            // The last argument tells the loader which format to read: false for the BASIC
            // program, true for the SYSTEM one, which also has block checksums and an entry
            // address to check.
            const Loaded b = load(play(read_file(dir.file("out/low-1-S.cas"))), timing, false);
            EXPECT_TRUE(b.done && b.header) << what << timing.name;
            EXPECT_EQ(b.bytes, BASIC_BYTES) << what << timing.name;
            const Loaded s = load(play(read_file(dir.file("out/low-2-GAME.cas"))), timing, true);
            EXPECT_TRUE(s.done && s.header && s.checksums_good) << what << timing.name;
            EXPECT_EQ(s.bytes, system) << what << timing.name;
            EXPECT_EQ(s.entry, 0x7000) << what << timing.name;
        }
    }
}

TEST(LowSpeedList, TheJsonGivesEachProgramItsSpeed) {
    TempDir dir;
    tapesynth::LowOptions o;
    o.baud = 250;
    write_file(dir.file("l1.wav"), tapesynth::low_synthesize_wav({low_program(BASIC_BYTES, 83)}, o));
    const ProgramRun r = korvel_list(dir, {"--json", "l1.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The fields are matched as one run of text, so their order and spacing in the JSON are part
    // of what is tested. The speed is a bare number, not a string.
    EXPECT_NE(r.out.find("\"speed\": 250, \"framing\": \"aligned\", \"type\": \"BASIC\", \"name\": \"S\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"state\": \"intact\""), std::string::npos) << r.out;
}

TEST(LowSpeedList, ExtractedAtAnotherSpeed) {
    TempDir dir;
    tapesynth::LowOptions o;
    write_file(dir.file("low.wav"), tapesynth::low_synthesize_wav({low_program(BASIC_BYTES, 255)}, o));
    // The image requested at 250 baud is expected back as 500: a .cas holds bytes and no pulse
    // timing, and the two low speeds store the same bytes. A 1500-baud image is told apart and
    // listed as such.
    const struct {
        const char* speed;
        const char* baud;  // the speed the image is listed at
    } cases[] = {{"1500", "1500"}, {"250", "500"}, {"500", "500"}};
    for (const auto& c : cases) {
        // The three cases share one directory, so each extracts into its own folder (at1500,
        // at250, at500); otherwise they would all write the same low-1-S.cas.
        const std::string folder = std::string("at") + c.speed;
        const ProgramRun x = korvel_list(dir, {"--extract", folder, "--speed", c.speed, "low.wav"});
        ASSERT_EQ(x.exit_code, 0) << c.speed << x.out << x.err;
        EXPECT_NE(x.out.find(std::string("a ") + c.speed + "-baud tape image"), std::string::npos) << x.out;
        const std::string cas = folder + "/low-1-S.cas";
        // A 250-baud image holds its bytes as a 500-baud one does.
        if (std::string(c.speed) != "1500") {
            EXPECT_EQ(read_file(dir.file(cas)), low_image(BASIC_BYTES)) << c.speed;
        }
        const ProgramRun r = korvel_list(dir, {cas});
        EXPECT_EQ(r.exit_code, 0) << c.speed << r.out;
        const std::vector<std::vector<std::string>> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        // A listed image has 8 columns where a recording has 11, but bytes and baud are still at 5
        // and 6.
        ASSERT_EQ(rows[0].size(), 8u) << r.out;
        EXPECT_EQ(rows[0][5], std::to_string(BASIC_BYTES.size())) << r.out;
        EXPECT_EQ(rows[0][6], c.baud) << r.out;
        // The image holds the program's bytes, whatever its speed.
        std::string bytes;
        for (const uint8_t b : BASIC_BYTES) {
            char two[3];
            // Two upper-case digits a byte with nothing between them, as --hex prints them; the
            // third char of the buffer is for the terminating zero.
            snprintf(two, sizeof two, "%02X", b);
            bytes += two;
        }
        const ProgramRun hex = korvel_list(dir, {"--json", "--hex", "1", cas});
        EXPECT_NE(hex.out.find("\"hex\": \"" + bytes + "\""), std::string::npos) << c.speed << hex.out;
    }
}

TEST(LowSpeedList, AMixedTapeListsBothProgramsInTheOrderOfTime) {
    tapesynth::LowProgram slow = low_program(tapesynth::basic_program('L', {"10 PRINT \"LOW\"", "20 END"}, 0x42E9), 83);
    tapesynth::Program fast;
    fast.data = tapesynth::basic_program('H', {"10 PRINT \"HIGH\"", "20 END"});
    fast.framed = true;
    // Both orders are tried, so that neither speed is found only because it comes first on the
    // tape.
    for (bool slow_first : {true, false}) {
        TempDir dir;
        tapesynth::LowOptions lo;
        // The two recordings are joined as raw frames under a single WAV header that says 8 bits,
        // so the low-speed part must be made with 8-bit samples as well.
        lo.bits = 8;
        tapesynth::Options ho;
        const std::vector<uint8_t> a = tapesynth::low_synthesize_frames({slow}, lo);
        const std::vector<uint8_t> b = tapesynth::synthesize_frames({fast}, ho);
        std::vector<uint8_t> frames = slow_first ? a : b;
        frames.insert(frames.end(), slow_first ? b.begin() : a.begin(), slow_first ? b.end() : a.end());
        write_file(dir.file("mixed.wav"), tapesynth::wav_file(frames, 44100, 8, 1));
        const ProgramRun r = korvel_list(dir, {"mixed.wav"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::vector<std::vector<std::string>> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), 2u) << r.out;
        ASSERT_EQ(rows[0].size(), 11u) << r.out;
        ASSERT_EQ(rows[1].size(), 11u) << r.out;
        // Rows follow the tape, so the row of the slow program depends on which recording was put
        // first. The number in the extracted file name follows the same order.
        const std::vector<std::string>& low = rows[slow_first ? 0 : 1];
        const std::vector<std::string>& high = rows[slow_first ? 1 : 0];
        EXPECT_EQ(low[4], "L");
        EXPECT_EQ(low[5], std::to_string(slow.data.size()));
        EXPECT_EQ(low[6], "500");
        EXPECT_EQ(high[4], "H");
        EXPECT_EQ(high[5], std::to_string(fast.data.size()));
        EXPECT_EQ(high[6], "1500");
        EXPECT_EQ(rows[0][10], "intact");
        EXPECT_EQ(rows[1][10], "intact");
        // The first program must end before the second one's leader begins, or the reader has
        // taken part of one recording for the other.
        EXPECT_LT(seconds_of(rows[0][9]), seconds_of(rows[1][7])) << r.out;
        const ProgramRun x = korvel_list(dir, {"-x", "out", "mixed.wav"});
        EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
        const std::string n_low = slow_first ? "1" : "2";
        const std::string n_high = slow_first ? "2" : "1";
        EXPECT_EQ(read_file(dir.file("out/mixed-" + n_low + "-L.cas")), low_image(slow.data));
        EXPECT_EQ(read_file(dir.file("out/mixed-" + n_high + "-H.cas")), tapesynth::expected_cas({fast}));
    }
}

TEST(LowSpeedList, ADropoutDamagesTheBlockItFallsIn) {
    TempDir dir;
    tapesynth::LowOptions o;
    // The data begin after 0.1 s of silence and 256 bytes of 16 ms (the leader and A5); the
    // second block's 3C is byte 76 (the header's 7, the first block's 69), at 5.412 s; the
    // dropout takes 4 ms of pulses 34 bytes into it.
    const double block = 0.1 + 256 * 0.016 + 76 * 0.016;
    // 5.412 + 34 * 0.016 = 5.956 s, well inside the block's 69 bytes. The 4 ms lost are two bits
    // of 2 ms each.
    const double dropout = block + 34 * 0.016;
    o.dropouts.push_back({dropout * 1000, 4});
    // Three blocks, so that the damaged one has a good neighbour on either side and the report has
    // to name the right one.
    const std::vector<uint8_t> system = system_bytes(3);
    write_file(dir.file("worn.wav"), tapesynth::low_synthesize_wav({low_program(system, 255)}, o));
    const ProgramRun r = korvel_list(dir, {"worn.wav"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::vector<std::vector<std::string>> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    ASSERT_EQ(rows[0].size(), 11u) << r.out;
    EXPECT_EQ(rows[0][10], "damaged") << r.out;
    // Blocks are numbered from 1 in the report, so block 2 is the one at 0x7040.
    const size_t at = r.out.find("damaged: block 2");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    // The time is what follows the last comma of the line.
    const double time = seconds_of(line.substr(line.rfind(", ") + 2));
    // The reported time may be the block's start or a later point, up to the dropout itself: 5.392
    // to 5.956 s.
    EXPECT_GE(time, block - 0.02) << line;
    EXPECT_LE(time, dropout) << line;
}

// No checksum covers a BASIC program's text: a cell without any pulse there is a bit the
// recording does not prove (read as 0), and the program is not called intact.
TEST(LowSpeedList, ADropoutInBasicTextIsUncertainNotIntact) {
    // The text's first bytes follow the sync byte: after 0.1 s of silence and 256 bytes of 16 ms,
    // byte 10 of the data lies 0.1 + 266 * 0.016 s in.
    const double inside = (0.1 + 266 * 0.016) * 1000;
    const struct {
        bool dropout;
        const char* state;
        int exit_code;
    } cases[] = {{false, "intact", 0}, {true, "uncertain", 1}};
    for (const auto& c : cases) {
        TempDir dir;
        tapesynth::LowOptions o;
        // 6 ms span three bit cells of 2 ms, so whole cells are left without a pulse even if the
        // dropout doesn't start exactly on a cell's edge.
        if (c.dropout) o.dropouts.push_back({inside, 6});
        write_file(dir.file("worn.wav"), tapesynth::low_synthesize_wav({low_program(BASIC_BYTES, 255)}, o));
        const ProgramRun r = korvel_list(dir, {"worn.wav"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        const std::vector<std::vector<std::string>> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        ASSERT_EQ(rows[0].size(), 11u) << r.out;
        EXPECT_EQ(rows[0][10], c.state) << r.out;
        if (!c.dropout) continue;
        const size_t at = r.out.find("uncertain: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find("bits without a pulse ("), std::string::npos) << line;
        // Takes the text between the last pair of parentheses: "(0:04.356)" gives 4.356.
        const double time = seconds_of(line.substr(line.rfind('(') + 1, line.rfind(')') - line.rfind('(') - 1));
        // The window runs from one cell before the dropout to one cell after its end: 4.354 to
        // 4.364 s.
        EXPECT_GE(time, inside / 1000 - 0.002) << line;
        EXPECT_LE(time, inside / 1000 + 0.008) << line;
        // The rescue's passes read by the 1500-baud rules: the recording is listed as it is.
        const ProgramRun rescued = korvel_list(dir, {"--rescue", "worn.wav"});
        EXPECT_EQ(rescued.exit_code, r.exit_code);
        EXPECT_EQ(rescued.out, r.out);
        EXPECT_EQ(rescued.err,
                  "worn.wav: the rescue reads 1500-baud programs; a recording with 500- or 250-baud "
                  "programs is listed as it is\n");
    }
}

TEST(LowSpeedKorvel, TheBoxNamesALowSpeedTape) {
    const std::string no_leader = "\nUnable detect header flanks correctly!";
    // korvel refuses all three tapes with the same message and exit code 5; the hint about
    // korvel-list is added only when the tape holds low-speed programs.
    const struct {
        unsigned baud;
        size_t programs;
        const char* added;
    } cases[] = {
        {500, 1, "\n\nIt holds a 500-baud tape (1 program): korvel-list --extract FOLDER tape.wav writes them."},
        {250, 3, "\n\nIt holds a 250-baud tape (3 programs): korvel-list --extract FOLDER tape.wav writes them."},
        {0, 0, ""},  // no program at all: silence and hiss
    };
    for (const auto& c : cases) {
        TempDir dir;
        tapesynth::LowOptions o;
        // Baud 0 only marks the case without a program; the synthesizer still needs a real speed,
        // so it gets 500.
        o.baud = c.baud == 0 ? 500 : c.baud;
        std::vector<tapesynth::LowProgram> programs(c.programs, low_program(BASIC_BYTES, 83));
        // With no programs the vector starts empty, so one is added that has no data, no leader
        // and, on the next line, no sync byte. It must be added before programs[0] is touched.
        if (c.programs == 0) programs.push_back(low_program({}, 0));
        if (c.programs == 0) programs[0].sync = false;
        o.noise = 0.01;
        write_file(dir.file("tape.wav"), tapesynth::low_synthesize_wav(programs, o));
        const ProgramRun r = run_built_korvel(dir.path(), {"tape.wav"});
        EXPECT_EQ(r.exit_code, 5) << c.baud;
        EXPECT_EQ(r.err, console_box("korvel Error", "tape.wav" + no_leader + c.added)) << c.baud;
    }
    // A high-speed tape converts as it always did.
    TempDir dir;
    tapesynth::Program fast;
    fast.data = BASIC_BYTES;
    fast.framed = true;
    write_file(dir.file("fast.wav"), tapesynth::synthesize_wav({fast}, tapesynth::Options()));
    const ProgramRun r = run_built_korvel(dir.path(), {"fast.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("It holds a"), std::string::npos) << r.out;
}

// The box counts the programs as korvel-list lists them: a data file's records are one.
TEST(LowSpeedKorvel, TheBoxCountsADataFileOnce) {
    // Each record is a recording of its own, with its own leader and a carriage return (0x0D) at
    // its end.
    const auto record = [](const std::string& text) {
        std::vector<uint8_t> b(text.begin(), text.end());
        b.push_back(0x0D);
        return low_program(b, 83);
    };
    // Records that follow one another make one file, so a program, three records and a program
    // count as 3. A program between two records ends the file, so the last case counts 3 as well,
    // not 2.
    const struct {
        const char* name;
        std::vector<tapesynth::LowProgram> programs;
        size_t listed;
    } cases[] = {
        {"two records", {record("ALPHA,BETA"), record("\"X,Y\",3")}, 1},
        {"between two programs",
         {low_program(BASIC_BYTES, 83), record("A,B"), record("C"), record("D"), low_program(system_bytes(2), 83)},
         3},
        {"two files apart", {record("A,B"), low_program(BASIC_BYTES, 83), record("C")}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("tape.wav"), tapesynth::low_synthesize_wav(c.programs, tapesynth::LowOptions()));
        const ProgramRun r = run_built_korvel(dir.path(), {"tape.wav"});
        const std::string count = c.listed == 1 ? "1 program" : std::to_string(c.listed) + " programs";
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(r.err, console_box("korvel Error",
                                     "tape.wav\nUnable detect header flanks correctly!\n\nIt holds a "
                                     "500-baud tape (" +
                                         count + "): korvel-list --extract FOLDER tape.wav writes them."));
        const ProgramRun list = korvel_list(dir, {"tape.wav"});
        // The same count text is looked for in korvel-list's summary, which ties the two programs'
        // counts to each other and not just to the number expected here.
        EXPECT_NE(list.out.find(", " + count + " in "), std::string::npos) << list.out;
    }
}

TEST(LowSpeedKorvel, SeveralRecordingsNameTheLowSpeedTapeOnItsLine) {
    TempDir dir;
    tapesynth::LowOptions o;
    write_file(dir.file("slow.wav"), tapesynth::low_synthesize_wav({low_program(BASIC_BYTES, 83)}, o));
    tapesynth::Program fast;
    fast.data = BASIC_BYTES;
    fast.framed = true;
    write_file(dir.file("fast.wav"), tapesynth::synthesize_wav({fast}, tapesynth::Options()));
    const ProgramRun r = run_built_korvel(dir.path(), {"slow.wav", "fast.wav"});
    // One refused recording is enough for exit code 5, although fast.wav beside it is a tape
    // korvel converts.
    EXPECT_EQ(r.exit_code, 5) << r.err;
    // With several recordings there is no box: each message is folded into a line of its own, with
    // ": " in place of the line breaks, and the command names slow.wav, the file it applies to.
    // The newline in front makes sure the match starts a line.
    const std::string line =
        "\nslow.wav: Unable detect header flanks correctly!: It holds a 500-baud tape (1 program): "
        "korvel-list --extract FOLDER slow.wav writes them.\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

}  // namespace
