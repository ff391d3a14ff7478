// The built program, run in a folder of its own: every outcome with its exact text, exit code
// and the files it leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "e2e/run_program.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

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
        const Bytes leader = cas_leader();
        out.insert(out.end(), leader.begin(), leader.end());
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

const char* const ERROR = "korvel Error";

std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

TEST(Outcomes, AboutBox) {
    TempDir dir;
    // Options are the words that begin with a hyphen; a word that begins with a slash is a path.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-d"}, {"-d", "-x"}, {"-D", "-debug"}}) {
        const ProgramRun r = run_built_korvel(dir.path(), args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind(std::string("About korvel\nkorvel TRS-80 highspeed cassette converter ") +
                                  KORVEL_PROJECT_VERSION + "\n\nUse:\n",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 51), "can use drag&drop, dropping wav files on the icon.\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Outcomes, InputNotOpened) {
    TempDir dir;
    ProgramRun r = run_built_korvel(dir.path(), {"nothere"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, "nothere.wav\nUnable to open file!"));
    EXPECT_EQ(r.out, "");
    r = run_built_korvel(dir.path(), {"-d", "my tape.WAV", "x"});
    EXPECT_EQ(r.err, console_box(ERROR, "my tape.WAV\nUnable to open file!"));
    EXPECT_FALSE(file_exists(dir.file("debug.wav")));
}

TEST(Outcomes, NotAProperWavFile) {
    TempDir dir;
    write_file(dir.file("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const ProgramRun r = run_built_korvel(dir.path(), {"text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, "text.wav\nis not a proper wav file!"));
    EXPECT_FALSE(file_exists(dir.file("text.cas")));
}

TEST(Outcomes, FmtChunkTooLong) {
    TempDir dir;
    Bytes fmt = fmt_body(1, 44100, 16);
    fmt.resize(40, 0);  // an extensible format block
    write_file(dir.file("ext.wav"), wav_with_fmt(fmt, Bytes(100, 0)));
    const ProgramRun r = run_built_korvel(dir.path(), {"ext.wav"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, "ext.wav\nextra data in the fmt header!"));
}

TEST(Outcomes, BuffersCannotBeObtained) {
    if (SANITIZED) GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer or ThreadSanitizer";
    TempDir dir;
    Bytes header = wav_bytes(2, 44100, 16, Bytes(4, 0));
    set_le32(&header, 40, 0xC0000000);  // 805,306,368 frames of 4 bytes claimed
    write_file(dir.file("big.wav"), header);
    RunLimits limits;
    limits.address_space = 1ull << 30;
    ProgramRun r = run_built_korvel(dir.path(), {"big"}, limits);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, console_box(ERROR, "Unable to allocate buffers (0xf0000000)"));
    r = run_built_korvel(dir.path(), {"big", "-d"}, limits);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, console_box(ERROR, "Unable to allocate buffers (0x50000000)"));  // 0x150000000 mod 2^32
}

TEST(Outcomes, NoLeader) {
    TempDir dir;
    write_file(dir.file("quiet.wav"), wav_bytes(1, 44100, 8, Bytes(44100, 0x80)));
    write_file(dir.file("debug.wav"), Bytes{1, 2, 3});
    const ProgramRun r = run_built_korvel(dir.path(), {"quiet.wav", "-d"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, console_box(ERROR, "quiet.wav\nUnable detect header flanks correctly!"));
    EXPECT_FALSE(file_exists(dir.file("quiet.cas")));
    EXPECT_EQ(read_file(dir.file("debug.wav")), (Bytes{1, 2, 3}));

    // A data chunk without a single frame.
    write_file(dir.file("empty.wav"), wav_bytes(2, 44100, 16, Bytes(3, 0)));
    EXPECT_EQ(run_built_korvel(dir.path(), {"empty"}).exit_code, 5);
}

TEST(Outcomes, OutputNotCreated) {
    TempDir dir;
    write_file(dir.file("t.wav"), tape({{1, 2, 3}}));
    const ProgramRun r = run_built_korvel(dir.path(), {"-d", "t", "missing/out"});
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
        const ProgramRun r = run_built_korvel(dir.path(), {"t", out});
        EXPECT_EQ(r.exit_code, 3) << out;
        EXPECT_EQ(r.err, console_box(ERROR, std::string(out) + "\nis a wav recording and is not overwritten!"));
        EXPECT_EQ(read_file(dir.file("t.wav")), wav);
    }
}

TEST(Outcomes, OutputCannotBeWritten) {
    TempDir dir;
    write_file(dir.file("t.wav"), tape({{1, 2, 3}}));
    ASSERT_EQ(symlink("/dev/full", dir.file("full.cas").c_str()), 0);
    const ProgramRun r = run_built_korvel(dir.path(), {"t", "full"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, console_box(ERROR, "Cannot write full.cas!"));
    EXPECT_EQ(r.out, "");
}

TEST(Outcomes, ConversionComplete) {
    TempDir dir;
    const std::vector<std::vector<uint8_t>> programs = {{0x10, 0x20, 0x30, 0x40, 0x00}, {0xAA, 0xBB, 0x00}};
    write_file(dir.file("two.wav"), tape(programs));
    write_file(dir.file("two.cas"), Bytes(10000, 0xEE));  // an older, longer file
    const ProgramRun r = run_built_korvel(dir.path(), {"two"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const Bytes expected = cas_of(programs);
    EXPECT_EQ(read_file(dir.file("two.cas")), expected);
    // 16-bit samples at half of full scale.
    EXPECT_EQ(first_four_lines(r.out), console_box("korvel finished",
                                                   "Conversion complete\nInput levels min:-16384 max:16384\n"
                                                   "2 programs found\n" +
                                                       std::to_string(expected.size()) + " bytes total"));
    // Neither program holds a header the machine's loader knows in the framing it was written in.
    EXPECT_EQ(added_lines(r.out),
              "\nWritten to two.cas\n1 unknown data (5 bytes)\n2 SYSTEM \"{EC}\": damaged at 0:02.668: cut short in "
              "the name\nkorvel-list --rescue --extract FOLDER two.wav may recover it\n");
    EXPECT_FALSE(file_exists(dir.file("debug.wav")));
}

// A recording that arrives through a pipe, in several pieces of the read, converts as the same
// recording in a file does: the same box, CAS file and debug.wav.
TEST(Outcomes, ARecordingOnAPipeConverts) {
    TempDir dir;
    const std::vector<std::vector<uint8_t>> programs = {std::vector<uint8_t>(13000, 0x3C), {0x01, 0x02, 0x00}};
    const Bytes wav = tape(programs);
    ASSERT_GT(wav.size(), 5u << 20);
    write_file(dir.file("file.wav"), wav);
    const ProgramRun from_file = run_built_korvel(dir.path(), {"-d", "file", "file.cas"});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
    const Bytes trace = read_file(dir.file("debug.wav"));
    ASSERT_EQ(unlink(dir.file("debug.wav").c_str()), 0);

    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    std::thread writer([&] {
        FILE* f = fopen(dir.file("pipe.wav").c_str(), "wb");  // waits for korvel to open it
        if (!f) return;
        for (size_t at = 0; at < wav.size(); at += 40000) {
            fwrite(wav.data() + at, 1, std::min<size_t>(40000, wav.size() - at), f);
            fflush(f);
        }
        fclose(f);
    });
    const ProgramRun from_pipe = run_built_korvel(dir.path(), {"-d", "pipe", "pipe.cas"});
    writer.join();
    EXPECT_EQ(from_pipe.exit_code, 0) << from_pipe.err;
    EXPECT_EQ(first_four_lines(from_pipe.out), first_four_lines(from_file.out));
    EXPECT_EQ(added_lines(from_pipe.out),
              "\nWritten to pipe.cas\n1 unknown data (13000 bytes)\n2 unknown data (3 bytes)\n"
              "korvel-list --rescue --extract FOLDER pipe.wav may recover it\n");
    EXPECT_EQ(added_lines(from_file.out),
              "\nWritten to file.cas\n1 unknown data (13000 bytes)\n2 unknown data (3 bytes)\n"
              "korvel-list --rescue --extract FOLDER file.wav may recover it\n");
    EXPECT_EQ(read_file(dir.file("pipe.cas")), cas_of(programs));
    EXPECT_EQ(read_file(dir.file("pipe.cas")), read_file(dir.file("file.cas")));
    EXPECT_TRUE(read_file(dir.file("debug.wav")) == trace);
}

TEST(Outcomes, LeadersWithoutSyncGiveAnEmptyFile) {
    TempDir dir;
    tapesynth::Program p;
    p.sync = false;
    write_file(dir.file("lead.wav"), tapesynth::synthesize_wav({p}, tapesynth::Options()));
    const ProgramRun r = run_built_korvel(dir.path(), {"lead"});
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
    // An absolute path, quoted inside the argument as the Windows program would need it: the
    // quotes still work.
    const ProgramRun r = run_built_korvel(dir.path(), {"\"" + elsewhere.file("t") + "\"", "-d"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Conversion complete"), std::string::npos);
    EXPECT_TRUE(file_exists(elsewhere.file("t.cas")));
    const Bytes trace = read_file(dir.file("debug.wav"));
    const size_t frames = (wav.size() - 44) / 2;
    ASSERT_EQ(trace.size(), 46 + 2 * frames);
    EXPECT_EQ(trace[22], 2);  // two channels
    EXPECT_EQ(trace[34], 8);  // 8-bit
    // The marker channel passes through the phases: idle, leader, sync, data, idle again.
    std::string phases;
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t m = trace[46 + 2 * i + 1];
        const char c = m == 0x80                  ? 'I'
                       : (m == 0xA5 || m == 0x5A) ? 'L'
                       : (m == 0xCD || m == 0x33) ? 'S'
                       : (m == 0xF5 || m == 0x0B) ? 'D'
                                                  : '?';
        if (phases.empty() || phases.back() != c) phases += c;
    }
    EXPECT_EQ(phases, "ILSDI");
}

TEST(DebugWav, KeptWhenTheOutputFails) {
    TempDir dir;
    write_file(dir.file("t.wav"), tape({{1, 2}}));
    ASSERT_EQ(mkdir(dir.file("debug.wav").c_str(), 0755), 0);  // debug.wav cannot be created
    ProgramRun r = run_built_korvel(dir.path(), {"t", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Conversion complete"), std::string::npos);
}

TEST(DebugWav, TheInputIsNeverItsOwnTrace) {
    TempDir dir;
    const Bytes wav = tape({{1, 2, 3}});
    write_file(dir.file("debug.wav"), wav);
    const ProgramRun r = run_built_korvel(dir.path(), {"debug", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("debug.wav")), wav);
    EXPECT_EQ(read_file(dir.file("debug.cas")), cas_of({{1, 2, 3}}));
}

TEST(DebugWav, AStandardReaderAcceptsIt) {
    if (system("python3 -c 'import wave' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
    TempDir dir;
    const Bytes wav = tape({{7, 8, 9}});
    write_file(dir.file("t.wav"), wav);
    ASSERT_EQ(run_built_korvel(dir.path(), {"-d", "t"}).exit_code, 0);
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
    const ProgramRun r = run_built_korvel(dir.path(), {"tape"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(first_four_lines(r.out),
              console_box("korvel finished",
                          "Conversion complete\nInput levels min:-64 max:64\n2 programs found\n652 bytes total"));
    EXPECT_EQ(
        added_lines(r.out),
        "\nWritten to tape.cas\n1 BASIC \"H\": intact\n2 BASIC \"S\": intact\nEvery program came through intact.\n");
    const Bytes expected = read_file(std::string(KORVEL_SOURCE_DIR) + "/examples/tape.cas");
    ASSERT_EQ(expected.size(), 652u);
    EXPECT_EQ(read_file(dir.file("tape.cas")), expected);
}

TEST(CommandLine, NamesWithBlanksAndOptionsAnywhere) {
    TempDir dir;
    const std::vector<std::vector<uint8_t>> programs = {{5, 6, 7}};
    write_file(dir.file("my tape.wav"), tape(programs));
    ProgramRun r = run_built_korvel(dir.path(), {"my tape", "-D", "my out"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("my out.cas")), cas_of(programs));
    EXPECT_TRUE(file_exists(dir.file("debug.wav")));
    // A third name ends the parse: the option after it is ignored.
    r = run_built_korvel(dir.path(), {"my tape", "b.bin", "c", "-d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("b.bin")), cas_of(programs));
}

// An output name that ends in a slash, or names an existing folder (through a link too), means
// the input's name with .cas in that folder; the guards hold for the name so made.
TEST(CommandLine, AnOutputFolderGetsTheDefaultName) {
    const std::vector<std::vector<uint8_t>> programs = {{5, 6, 7}};
    const Bytes wav = tape(programs);
    struct Case {
        std::vector<std::string> args;
        const char* out;  // the output path as formed
        int exit_code;
    };
    const Case cases[] = {
        {{"rec/tape.wav", "out/"}, "out/tape.cas", 0},
        {{"rec/tape", "out"}, "out/tape.cas", 0},
        {{"-d", "rec/tape.wav", "link"}, "link/tape.cas", 0},
        {{"rec/tape.wav", "."}, "./tape.cas", 0},
        {{"rec/tape.wav", "missing/"}, "missing/tape.cas", 3},  // "Cannot open/create"
        {{"rec/tape.wav", "wavs"}, "wavs/tape.cas", 3},         // a recording there
        {{"rec/old.cas", "rec"}, "rec/old.cas", 3},             // the input itself
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("rec").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("wavs").c_str(), 0755), 0);
        ASSERT_EQ(symlink("out", dir.file("link").c_str()), 0);
        write_file(dir.file("rec/tape.wav"), wav);
        write_file(dir.file("rec/old.cas"), wav);
        write_file(dir.file("wavs/tape.cas"), wav);
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.out << r.out << r.err;
        if (c.exit_code == 0) {
            EXPECT_EQ(read_file(dir.file(c.out)), cas_of(programs)) << c.out;
            EXPECT_NE(added_lines(r.out).find(std::string("Written to ") + c.out + "\n"), std::string::npos) << r.out;
        } else if (std::string(c.out) == "missing/tape.cas") {
            EXPECT_EQ(r.err, console_box(ERROR, std::string("Cannot open/create ") + c.out + "!"));
        } else {
            EXPECT_EQ(r.err, console_box(ERROR, std::string(c.out) + "\nis a wav recording and is not overwritten!"));
        }
        EXPECT_EQ(read_file(dir.file("rec/tape.wav")), wav);
        EXPECT_EQ(read_file(dir.file("rec/old.cas")), wav);
        EXPECT_EQ(read_file(dir.file("wavs/tape.cas")), wav);
        EXPECT_FALSE(file_exists(dir.file("out/.cas")));
    }
}

// On Linux a word that begins with a slash is an absolute path, never an option: it is quoted
// on its way into the command line, so it reaches the parse as one name, blanks and all.
TEST(CommandLine, AbsolutePathsAreNames) {
    TempDir dir;
    TempDir tapes;
    const std::vector<std::vector<uint8_t>> programs = {{5, 6, 7}};
    const Bytes wav = tape(programs);
    write_file(tapes.file("tape.wav"), wav);
    write_file(tapes.file("side a.wav"), wav);
    ASSERT_EQ(tapes.path()[0], '/');

    ProgramRun r = run_built_korvel(dir.path(), {tapes.file("tape.wav")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(tapes.file("tape.cas")), cas_of(programs));  // beside the recording

    r = run_built_korvel(dir.path(), {"-d", tapes.file("side a.wav"), dir.file("out.cas")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir.file("out.cas")), cas_of(programs));
    EXPECT_TRUE(file_exists(dir.file("debug.wav")));  // the option still counts
    EXPECT_FALSE(file_exists(tapes.file("side a.cas")));

    // A path that begins with /d is a name, and turns on nothing.
    TempDir quiet;
    const std::string via_dev = "/dev/.." + tapes.path() + "/tape";
    r = run_built_korvel(quiet.path(), {via_dev, "-x"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(file_exists(quiet.file("debug.wav")));
    r = run_built_korvel(quiet.path(), {"-d", via_dev});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(quiet.file("debug.wav")));  // a later /d... word would have cleared it

    // A missing file is an error a script can see, not the About box.
    r = run_built_korvel(dir.path(), {tapes.file("gone")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, tapes.file("gone") + ".wav\nUnable to open file!"));
    EXPECT_EQ(r.out, "");
    r = run_built_korvel(dir.path(), {"/in.wav"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, console_box(ERROR, "/in.wav\nUnable to open file!"));
}

// No recording is ever overwritten by the CAS file: an output name that leads to an existing
// recording (here a WAV file named otherwise; every container and name: Recordings.OfEveryContainer)
// is refused before anything is created. Any other existing file is replaced, as before.
TEST(Recordings, NeverOverwrittenByTheOutput) {
    const Bytes wav = tape({{1, 2, 3}});
    const Bytes cas = cas_of({{1, 2, 3}});
    auto header = [](const char* container, const char* form) {
        Bytes b;
        append_text(&b, container);
        append_le32(&b, 4);
        append_text(&b, form);
        return b;
    };
    const Bytes rf64 = header("RF64", "WAVE");
    struct Case {
        std::vector<std::string> args;
        const char* out;  // the output path as formed, which the message names
        bool existing;    // a file of that name is there before the run, with `content`
        Bytes content;
        bool refused;
    };
    const Case cases[] = {
        // A second name that is a recording names several recordings (Recordings.SeveralAtOnce).
        {{"-d", "a", "b"}, "b.cas", true, wav, true},
        {{"a", "b"}, "b.cas", true, rf64, true},               // a recording named .cas, RF64 header only
        {{"a"}, "a.cas", true, header("RIFF", "WAVE"), true},  // the output formed from the input name
        {{"a", "b.dat"}, "b.dat", true, header("RIFF", "AVI "), false},
        {{"a", "b.dat"}, "b.dat", true, header("riff", "WAVE"), false},
        {{"a", "b.dat"}, "b.dat", true, header("RIFX", "WAVE"), false},
        {{"a", "b.dat"}, "b.dat", true, Bytes(rf64.begin(), rf64.end() - 1), false},  // 11 bytes
        {{"a", "b.wav"}, "b.wav", false, {}, false},                                  // a new file, whatever its name
        {{"a", "old"}, "old.cas", true, Bytes(5000, 0xEE), false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("a.wav"), wav);
        if (c.existing) write_file(dir.file(c.out), c.content);
        const bool debug = c.args[0] == "-d";
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(read_file(dir.file("a.wav")), wav) << c.out;
        EXPECT_EQ(file_exists(dir.file("debug.wav")), debug) << c.out;  // written before the refusal
        if (c.refused) {
            EXPECT_EQ(r.exit_code, 3) << c.out;
            EXPECT_EQ(r.err, console_box(ERROR, std::string(c.out) + "\nis a wav recording and is not overwritten!"));
            EXPECT_EQ(r.out, "") << c.out;
            EXPECT_EQ(read_file(dir.file(c.out)), c.content) << c.out;
            std::set<std::string> expected = {"a.wav", c.out};  // no CAS file anywhere
            if (debug) expected.insert("debug.wav");
            EXPECT_EQ(files_in(dir.path()), expected) << c.out;
        } else {
            EXPECT_EQ(r.exit_code, 0) << c.out << r.err;
            EXPECT_EQ(read_file(dir.file(c.out)), cas) << c.out;
        }
    }
}

}  // namespace

namespace {

// The box of several recordings as the console shows it: its lines, each "NAME: RESULT".
std::string recordings_box(const std::vector<std::pair<std::string, std::string>>& lines) {
    size_t converted = 0;
    std::string body;
    for (const auto& l : lines) {
        converted += l.second.rfind("1 program", 0) == 0 ? 1 : 0;
        body += "\n" + l.first + ": " + l.second;
    }
    const std::string title = converted == lines.size() ? "korvel finished" : ERROR;
    return console_box(
        title, std::to_string(converted) + " of " + std::to_string(lines.size()) + " recordings converted\n" + body);
}

}  // namespace

// A recording of any container under any name is never written to, wherever it stands on the
// command line: as the second or third of several recordings, as the only output, or as the
// output formed from a name without an extension. Named as the second, it makes the names
// several recordings, each converted (or told not to be a WAV file korvel reads) on its own.
TEST(Recordings, OfEveryContainer) {
    const Bytes wav = tape({{1, 2, 3}});
    const std::string converted = "1 program, 1 unknown data";
    const std::string not_read = "is not a proper wav file!";
    enum Place { SECOND_OF_THREE, THIRD_OF_THREE, ONLY_OUTPUT, OUTPUT_WITHOUT_EXTENSION };
    for (const AudioFile& f : audio_files(wav)) {
        for (const char* name : {"b.wav", "b.WAV", "b.dat"}) {
            for (Place place : {SECOND_OF_THREE, THIRD_OF_THREE, ONLY_OUTPUT, OUTPUT_WITHOUT_EXTENSION}) {
                // The output formed from "b" is b.cas: the recording bears that name there.
                const std::string file = place == OUTPUT_WITHOUT_EXTENSION ? "b.cas" : name;
                if (place == OUTPUT_WITHOUT_EXTENSION && std::string(name) != "b.dat") continue;
                const std::string what = f.container + " as " + file + " in place " + std::to_string(place);
                TempDir dir;
                write_file(dir.file("a.wav"), wav);
                write_file(dir.file("c.wav"), wav);
                write_file(dir.file(file), f.bytes);
                std::vector<std::string> args = {"a.wav", file, "c.wav"};
                if (place == THIRD_OF_THREE) args = {"a.wav", "c.wav", file};
                if (place == ONLY_OUTPUT) args = {"a.wav", file};
                if (place == OUTPUT_WITHOUT_EXTENSION) args = {"a.wav", "b"};
                const ProgramRun r = run_built_korvel(dir.path(), args);

                EXPECT_EQ(read_file(dir.file(file)), f.bytes) << what;
                std::set<std::string> files = {"a.wav", "c.wav", file};
                if (place == OUTPUT_WITHOUT_EXTENSION) {
                    EXPECT_EQ(r.exit_code, 3) << what;
                    EXPECT_EQ(r.err, console_box(ERROR, "b.cas\nis a wav recording and is not overwritten!")) << what;
                    EXPECT_EQ(r.out, "") << what;
                    EXPECT_EQ(files_in(dir.path()), files) << what;
                    continue;
                }
                // Every name is a recording, converted into its own CAS file beside it; the one of the
                // container korvel does not read says so.
                const std::string result = f.converts ? converted : not_read;
                std::vector<std::pair<std::string, std::string>> lines = {{"a.wav", converted}};
                if (place == THIRD_OF_THREE) lines.push_back({"c.wav", converted});
                lines.push_back({file, result});
                if (place == SECOND_OF_THREE) lines.push_back({"c.wav", converted});
                EXPECT_EQ(r.exit_code, f.converts ? 0 : 2) << what;
                EXPECT_EQ(f.converts ? r.out : r.err, recordings_box(lines)) << what;
                EXPECT_EQ(f.converts ? r.err : r.out, "") << what;
                files.insert("a.cas");
                if (place != ONLY_OUTPUT) files.insert("c.cas");
                if (f.converts) files.insert("b.cas");
                EXPECT_EQ(files_in(dir.path()), files) << what;
                if (f.converts) {
                    EXPECT_EQ(read_file(dir.file("b.cas")), cas_of({{1, 2, 3}})) << what;
                }
            }
        }
    }
}

// A name that is a symbolic link is judged by the file it leads to: a link to a recording (by its
// bytes or by its name) is not written through; a link to an image is replaced as the image is.
TEST(Recordings, ThroughSymbolicLinks) {
    const Bytes wav = tape({{1, 2, 3}});
    const Bytes j2 = with_chunk_before_wave(wav, 10);
    const Bytes flac = audio_files(wav)[6].bytes;
    ASSERT_EQ(audio_files(wav)[6].container, "FLAC");
    const Bytes image = cas_of({{9}});
    struct Case {
        const char* target;  // what jl.cas leads to
        Bytes content;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const std::string several =
        "korvel Error\n1 of 2 recordings converted\n\na.wav: 1 program, 1 unknown data\njl.cas: ";
    const Case cases[] = {
        // The second name a recording: both are recordings; jl.cas's image would be jl.cas itself.
        {"j2.wav", j2, {"a.wav", "jl.cas"}, 3, several + "is a wav recording and is not overwritten!\n"},
        {"flac.dat", flac, {"a.wav", "jl.cas"}, 2, several + "is not a proper wav file!\n"},
        {"image.wav", image, {"a.wav", "jl.cas"}, 2, several + "is not a proper wav file!\n"},
        // The output formed from "jl".
        {"j2.wav", j2, {"a.wav", "jl"}, 3, console_box(ERROR, "jl.cas\nis a wav recording and is not overwritten!")},
        {"flac.dat",
         flac,
         {"a.wav", "jl"},
         3,
         console_box(ERROR, "jl.cas\nis a wav recording and is not overwritten!")},
        {"image.wav",
         image,
         {"a.wav", "jl"},
         3,
         console_box(ERROR, "jl.cas\nis a wav recording and is not overwritten!")},
        {"image.cas", image, {"a.wav", "jl"}, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.target) + " by " + c.args[1];
        TempDir dir;
        write_file(dir.file("a.wav"), wav);
        write_file(dir.file(c.target), c.content);
        ASSERT_EQ(symlink(c.target, dir.file("jl.cas").c_str()), 0);
        const ProgramRun r = run_built_korvel(dir.path(), c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << what;
        EXPECT_EQ(r.err, c.err) << what;
        std::string link(64, '\0');
        link.resize(static_cast<size_t>(readlink(dir.file("jl.cas").c_str(), &link[0], link.size())));
        EXPECT_EQ(link, c.target) << what;
        EXPECT_EQ(read_file(dir.file(c.target)), c.exit_code == 0 ? cas_of({{1, 2, 3}}) : c.content) << what;
    }
}

// An output that is a FIFO (or a link to one) is written in place when something reads it, and
// refused at once when nothing does; an output that leads to a device is written to it. Neither is
// opened to be looked at as a recording, which would wait for a writer for ever.
TEST(Recordings, FifoAndDeviceOutputsNeverWait) {
    const Bytes wav = tape({{1, 2, 3}});
    const Bytes cas = cas_of({{1, 2, 3}});
    RunLimits limits;
    limits.give_up_after = 60;
    for (const char* name : {"out.cas", "link.cas"}) {
        TempDir dir;
        write_file(dir.file("a.wav"), wav);
        ASSERT_EQ(mkfifo(dir.file("out.cas").c_str(), 0600), 0);
        ASSERT_EQ(symlink("out.cas", dir.file("link.cas").c_str()), 0);
        // Nobody reads it.
        ProgramRun r = run_built_korvel(dir.path(), {"a.wav", name}, limits);
        EXPECT_EQ(r.signal, 0) << name;
        EXPECT_EQ(r.exit_code, 3) << name;
        EXPECT_EQ(r.err, console_box(ERROR, std::string("Cannot open/create ") + name + "!")) << name;
        // A reader, there before the run (an open without waiting for a writer); the image fits in the
        // FIFO's buffer, read once the run is over.
        const int reader = open(dir.file("out.cas").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        r = run_built_korvel(dir.path(), {"a.wav", name}, limits);
        std::string got;
        char block[4096];
        for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) got.append(block, static_cast<size_t>(n));
        close(reader);
        EXPECT_EQ(r.signal, 0) << name;
        EXPECT_EQ(r.exit_code, 0) << name << r.err;
        EXPECT_EQ(Bytes(got.begin(), got.end()), cas) << name;
        EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"a.wav", "link.cas", "out.cas"})) << name;
    }
    // Standard output, a pipe, through a link: the image, then the box.
    TempDir dir;
    write_file(dir.file("a.wav"), wav);
    ASSERT_EQ(symlink("/dev/stdout", dir.file("so.cas").c_str()), 0);
    const ProgramRun r =
        run_program("/bin/sh", {"-c", "\"$0\" a.wav so.cas | cat", korvel_binary()}, dir.path(), limits);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GE(r.out.size(), cas.size());
    EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + static_cast<long>(cas.size())), cas);
    EXPECT_EQ(r.out.substr(cas.size(), 36), "korvel finished\nConversion complete\n");
}
