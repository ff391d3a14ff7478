// The built program, run in a folder of its own: every outcome with its exact text, exit code
// and the files it leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/run_program.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

ProgramRun korvel(const TempDir& dir, const std::vector<std::string>& args, const RunLimits& limits = RunLimits()) {
    return run_program(korvel_binary(), args, dir.path(), limits);
}

Bytes tape(const std::vector<std::vector<uint8_t>>& datas, bool inverted = false) {
    std::vector<tapesynth::Program> programs;
    for (const auto& d : datas) {
        tapesynth::Program p;
        p.data = d;
        p.inverted = inverted;
        programs.push_back(p);
    }
    tapesynth::Options o;
    o.bits = 16;
    return tapesynth::synthesize_wav(programs, o);
}

Bytes cas_of(const std::vector<std::vector<uint8_t>>& datas) {
    Bytes out;
    for (const auto& d : datas) {
        out.insert(out.end(), 256, 0x55);
        out.push_back(0x7F);
        out.insert(out.end(), d.begin(), d.end() - 1);  // the final byte has no closing edge
    }
    return out;
}

const char* const ERROR = "korvel Error";

TEST(Outcomes, AboutBox) {
    TempDir dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-d"}, {"/in.wav"}, {"-d", "/x"}}) {
        const ProgramRun r = korvel(dir, args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind("About korvel\nkorvel TRS-80 highspeed cassette converter 1.1\n\nUse:\n", 0), 0u) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 51), "can use drag&drop, dropping wav files on the icon.\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Outcomes, InputNotOpened) {
    TempDir dir;
    ProgramRun r = korvel(dir, {"nothere"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, "nothere.wav\nUnable to open file!"));
    EXPECT_EQ(r.out, "");
    r = korvel(dir, {"-d", "my tape.WAV", "x"});
    EXPECT_EQ(r.err, console_box(ERROR, "my tape.WAV\nUnable to open file!"));
    EXPECT_FALSE(file_exists(dir.file("debug.wav")));
}

TEST(Outcomes, NotAProperWavFile) {
    TempDir dir;
    write_file(dir.file("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const ProgramRun r = korvel(dir, {"text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, "text.wav\nis not a proper wav file!"));
    EXPECT_FALSE(file_exists(dir.file("text.cas")));
}

TEST(Outcomes, FmtChunkTooLong) {
    TempDir dir;
    Bytes fmt = fmt_body(1, 44100, 16);
    fmt.resize(40, 0);  // an extensible format block
    write_file(dir.file("ext.wav"), wav_with_fmt(fmt, Bytes(100, 0)));
    const ProgramRun r = korvel(dir, {"ext.wav"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, "ext.wav\nextra data in the fmt header!"));
}

TEST(Outcomes, BuffersCannotBeObtained) {
#ifdef KORVEL_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
    TempDir dir;
    Bytes header = wav_bytes(2, 44100, 16, Bytes(4, 0));
    set_le32(&header, 40, 0xC0000000);  // 805,306,368 frames of 4 bytes claimed
    write_file(dir.file("big.wav"), header);
    RunLimits limits;
    limits.address_space = 1ull << 30;
    ProgramRun r = korvel(dir, {"big"}, limits);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, console_box(ERROR, "Unable to allocate buffers (0xf0000000)"));
    r = korvel(dir, {"big", "-d"}, limits);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, console_box(ERROR, "Unable to allocate buffers (0x50000000)"));  // 0x150000000 mod 2^32
}

TEST(Outcomes, NoLeader) {
    TempDir dir;
    write_file(dir.file("quiet.wav"), wav_bytes(1, 44100, 8, Bytes(44100, 0x80)));
    write_file(dir.file("debug.wav"), Bytes{1, 2, 3});
    const ProgramRun r = korvel(dir, {"quiet.wav", "-d"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, console_box(ERROR, "quiet.wav\nUnable detect header flanks correctly!"));
    EXPECT_FALSE(file_exists(dir.file("quiet.cas")));
    EXPECT_EQ(read_file(dir.file("debug.wav")), (Bytes{1, 2, 3}));

    // A data chunk without a single frame.
    write_file(dir.file("empty.wav"), wav_bytes(2, 44100, 16, Bytes(3, 0)));
    EXPECT_EQ(korvel(dir, {"empty"}).exit_code, 5);
}

TEST(Outcomes, OutputNotCreated) {
    TempDir dir;
    write_file(dir.file("t.wav"), tape({{1, 2, 3}}));
    const ProgramRun r = korvel(dir, {"-d", "t", "missing/out"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, console_box(ERROR, "Cannot open/create missing/out.cas!"));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(file_exists(dir.file("debug.wav")));  // written before the CAS file
}

TEST(Outcomes, OutputIsTheInput) {
    TempDir dir;
    const Bytes wav = tape({{1, 2, 3}});
    write_file(dir.file("t.wav"), wav);
    for (const char* out : {"t.wav", "./t.wav"}) {
        const ProgramRun r = korvel(dir, {"t", out});
        EXPECT_EQ(r.exit_code, 3) << out;
        EXPECT_EQ(r.err, console_box(ERROR, std::string("Cannot open/create ") + out + "!"));
        EXPECT_EQ(read_file(dir.file("t.wav")), wav);
    }
}

TEST(Outcomes, OutputCannotBeWritten) {
    TempDir dir;
    write_file(dir.file("t.wav"), tape({{1, 2, 3}}));
    ASSERT_EQ(symlink("/dev/full", dir.file("full.cas").c_str()), 0);
    const ProgramRun r = korvel(dir, {"t", "full"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, console_box(ERROR, "Cannot write full.cas!"));
    EXPECT_EQ(r.out, "");
}

TEST(Outcomes, ConversionComplete) {
    TempDir dir;
    const std::vector<std::vector<uint8_t>> programs = {{0x10, 0x20, 0x30, 0x40, 0x00}, {0xAA, 0xBB, 0x00}};
    write_file(dir.file("two.wav"), tape(programs));
    write_file(dir.file("two.cas"), Bytes(10000, 0xEE));  // an older, longer file
    const ProgramRun r = korvel(dir, {"two"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const Bytes expected = cas_of(programs);
    EXPECT_EQ(read_file(dir.file("two.cas")), expected);
    // 16-bit samples at half of full scale.
    EXPECT_EQ(r.out, console_box("korvel finished", "Conversion complete\nInput levels min:-16384 max:16384\n"
                                                    "2 programs found\n" +
                                                        std::to_string(expected.size()) + " bytes total"));
    EXPECT_FALSE(file_exists(dir.file("debug.wav")));
}

TEST(Outcomes, LeadersWithoutSyncGiveAnEmptyFile) {
    TempDir dir;
    tapesynth::Program p;
    p.sync = false;
    write_file(dir.file("lead.wav"), tapesynth::synthesize_wav({p}, tapesynth::Options()));
    const ProgramRun r = korvel(dir, {"lead"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\n1 programs found\n0 bytes total\n"), std::string::npos) << r.out;
    EXPECT_TRUE(file_exists(dir.file("lead.cas")));
    EXPECT_TRUE(read_file(dir.file("lead.cas")).empty());
}

TEST(DebugWav, WrittenInTheCurrentFolderWithOneEntryPerFrame) {
    TempDir dir;
    TempDir elsewhere;
    const Bytes wav = tape({{0x01, 0x02, 0x00}}, true);
    write_file(elsewhere.file("t.wav"), wav);
    // A name that begins with a slash is an option word unless it is quoted.
    const ProgramRun r = korvel(dir, {"\"" + elsewhere.file("t") + "\"", "-d"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Conversion complete"), std::string::npos);
    EXPECT_TRUE(file_exists(elsewhere.file("t.cas")));
    const Bytes trace = read_file(dir.file("debug.wav"));
    const size_t frames = (wav.size() - 44) / 2;
    ASSERT_EQ(trace.size(), 46 + 2 * frames);
    EXPECT_EQ(trace[22], 2);   // two channels
    EXPECT_EQ(trace[34], 8);   // 8-bit
    // The marker channel passes through the phases: idle, leader, sync, data, idle again.
    std::string phases;
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t m = trace[46 + 2 * i + 1];
        const char c = m == 0x80 ? 'I' : (m == 0xA5 || m == 0x5A) ? 'L' : (m == 0xCD || m == 0x33) ? 'S'
                                                                     : (m == 0xF5 || m == 0x0B) ? 'D' : '?';
        if (phases.empty() || phases.back() != c) phases += c;
    }
    EXPECT_EQ(phases, "ILSDI");
}

TEST(DebugWav, KeptWhenTheOutputFails) {
    TempDir dir;
    write_file(dir.file("t.wav"), tape({{1, 2}}));
    ASSERT_EQ(mkdir(dir.file("debug.wav").c_str(), 0755), 0);  // debug.wav cannot be created
    ProgramRun r = korvel(dir, {"t", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Conversion complete"), std::string::npos);
}

TEST(DebugWav, TheInputIsNeverItsOwnTrace) {
    TempDir dir;
    const Bytes wav = tape({{1, 2, 3}});
    write_file(dir.file("debug.wav"), wav);
    const ProgramRun r = korvel(dir, {"debug", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("debug.wav")), wav);
    EXPECT_EQ(read_file(dir.file("debug.cas")), cas_of({{1, 2, 3}}));
}

TEST(DebugWav, AStandardReaderAcceptsIt) {
    if (system("python3 -c 'import wave' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
    TempDir dir;
    const Bytes wav = tape({{7, 8, 9}});
    write_file(dir.file("t.wav"), wav);
    ASSERT_EQ(korvel(dir, {"-d", "t"}).exit_code, 0);
    const std::string check = "cd '" + dir.path() +
                              "' && python3 -c \"import wave; w = wave.open('debug.wav'); "
                              "assert (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == "
                              "(2, 1, 44100, " +
                              std::to_string((wav.size() - 44) / 2) + ")\"";
    EXPECT_EQ(system(check.c_str()), 0);
}

TEST(Example, TheBundledRecordingGivesItsImage) {
    TempDir dir;
    write_file(dir.file("tape.wav"), read_file(std::string(KORVEL_SOURCE_DIR) + "/examples/tape.wav"));
    const ProgramRun r = korvel(dir, {"tape"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, console_box("korvel finished",
                                 "Conversion complete\nInput levels min:-64 max:64\n2 programs found\n640 bytes total"));
    const Bytes expected = read_file(std::string(KORVEL_SOURCE_DIR) + "/examples/tape.cas");
    ASSERT_EQ(expected.size(), 640u);
    EXPECT_EQ(read_file(dir.file("tape.cas")), expected);
}

TEST(CommandLine, NamesWithBlanksAndOptionsAnywhere) {
    TempDir dir;
    const std::vector<std::vector<uint8_t>> programs = {{5, 6, 7}};
    write_file(dir.file("my tape.wav"), tape(programs));
    ProgramRun r = korvel(dir, {"my tape", "-D", "my out"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("my out.cas")), cas_of(programs));
    EXPECT_TRUE(file_exists(dir.file("debug.wav")));
    // A third name ends the parse: the option after it is ignored.
    r = korvel(dir, {"my tape", "b.bin", "c", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("b.bin")), cas_of(programs));
}

}  // namespace
