// The built korvel given several recordings, as `korvel *.wav` gives them: each converted on its
// own, one box for all, the highest exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "analysis/analysis_support.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

// Runs the built korvel on several wav files in a temporary folder and checks its exit code, the
// text of its box and the files it leaves behind. The overload of recording for plain bytes wraps
// each tape's data in a Program and calls the one declared here, which renders them at 11025
// frames a second; the declaration comes first because that call stands above the definition. When
// one recording fails, the whole box is expected on stderr, otherwise on stdout.
Bytes recording(const std::vector<tapesynth::Program>& programs);

Bytes recording(const std::vector<Bytes>& datas) {
    std::vector<tapesynth::Program> programs;
    for (const Bytes& d : datas) {
        tapesynth::Program p;
        p.data = d;
        programs.push_back(p);
    }
    return recording(programs);
}

Bytes recording(const std::vector<tapesynth::Program>& programs) {
    tapesynth::Options o;
    o.sample_rate = 11025;
    return tapesynth::synthesize_wav(programs, o);
}

// "GAME", one block of two bytes whose checksum reads 00 (the data give D5).
const Bytes BAD_BLOCK = {0x55, 0x47, 0x41, 0x4D, 0x45, 0x20, 0x20, 0x3C, 0x02,
                         0x00, 0x70, 0xAA, 0xBB, 0x00, 0x78, 0x00, 0x70};

TEST(SeveralRecordings, IntactDamagedNotAWavAndMissing) {
    TempDir dir;
    write_file(dir.file("tape1.wav"), recording({framed(hello_basic()), framed(game_system()), framed(hello_basic())}));
    // The sum of the second program's block is 00 + 70 + AA + BB = 1D5, whose low byte D5 does not
    // match the stored 00.
    write_file(dir.file("tape2.wav"), recording({framed(hello_basic()), framed(BAD_BLOCK)}));
    write_file(dir.file("tape3.wav"), Bytes(64, 'x'));
    const ProgramRun r = run_built_korvel(dir.path(), {"tape1.wav", "tape2.wav", "tape3.wav", "gone.wav"});
    // Tapes 1 and 2 give 0 when converted alone below, so this 2 comes from the last two names: a
    // damaged program by itself does not raise the code.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    const std::string head = "korvel Error\n2 of 4 recordings converted\n\ntape1.wav: 3 programs, all intact\n";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    const std::string rest = r.err.substr(head.size());
    // Ends inside the time, after the tens of the seconds: a time such as 0:01.250 leaves the five
    // characters 1.250, which the check below skips.
    const std::string damaged = "tape2.wav: 2 programs, 1 damaged (GAME at 0:0";
    ASSERT_EQ(rest.rfind(damaged, 0), 0u) << r.err;
    EXPECT_EQ(rest.substr(damaged.size() + 5),
              ")\ntape3.wav: is not a proper wav file!\ngone.wav: Unable to open file!\n");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"tape1.cas", "tape1.wav", "tape2.cas", "tape2.wav", "tape3.wav"}));
    EXPECT_EQ(read_file(dir.file("tape3.wav")), Bytes(64, 'x'));
    // Each image as korvel makes it of that recording alone.
    for (const char* name : {"tape1", "tape2"}) {
        // A folder of its own for each tape, with the recording renamed to t.wav, so equal images
        // also show that neither the name nor the neighbours change a byte.
        TempDir alone;
        write_file(alone.file("t.wav"), read_file(dir.file(std::string(name) + ".wav")));
        EXPECT_EQ(run_built_korvel(alone.path(), {"t"}).exit_code, 0);
        EXPECT_EQ(read_file(alone.file("t.cas")), read_file(dir.file(std::string(name) + ".cas"))) << name;
    }
}

TEST(SeveralRecordings, TwentyFiveInOneBox) {
    TempDir dir;
    const Bytes tape = recording({{1, 2, 3}});
    std::vector<std::string> args;
    std::string want = "korvel finished\n25 of 25 recordings converted\n";
    for (int k = 1; k <= 25; ++k) {
        const std::string name = "side " + std::to_string(k) + ".wav";  // a blank in every name
        write_file(dir.file(name), tape);
        args.push_back(name);
        // Only the first twenty get a line, and 25 - 20 = 5 go into the closing count. The leading
        // line break makes the blank line under the heading for k = 1 and ends the line before for
        // the others.
        if (k <= 20) want += "\n" + name + ": 1 program, 1 unknown data";
    }
    const ProgramRun r = run_built_korvel(dir.path(), args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want + "\n... 5 more\n");
    // 25 recordings and 25 images: the five without a line were converted too.
    EXPECT_EQ(names_in(dir.path()).size(), 50u);
}

TEST(SeveralRecordings, DebugWithSeveral) {
    TempDir dir;
    write_file(dir.file("a.wav"), recording({{1, 2, 3}}));
    write_file(dir.file("b.wav"), recording({{1, 2, 3}}));
    const ProgramRun r = run_built_korvel(dir.path(), {"-d", dir.file("a.wav"), "b.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "korvel finished\n2 of 2 recordings converted\n\n" + dir.file("a.wav") +
                         ": 1 program, 1 unknown data\nb.wav: 1 program, 1 unknown data\n"
                         "No debug.wav was written: the trace is written for one recording at a time.\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.cas", "a.wav", "b.cas", "b.wav"}));
}

// Two names of which the second is no recording (not named .wav, no audio file) or no file yet:
// the second is the CAS file, as always.
TEST(SeveralRecordings, TheSecondNotARecording) {
    TempDir dir;
    const Bytes tape = recording({{1, 2, 3}});
    write_file(dir.file("a.wav"), tape);
    write_file(dir.file("b.wav"), tape);
    write_file(dir.file("notes.txt"), Bytes(64, 'x'));
    // b gives b.cas although b.wav exists, notes.txt is overwritten under its own name, and
    // new.wav is created to hold the image.
    for (const char* second : {"b", "notes.txt", "new.wav"}) {
        const ProgramRun r = run_built_korvel(dir.path(), {"a.wav", second});
        EXPECT_EQ(r.exit_code, 0) << second << r.err;
        EXPECT_EQ(r.out.rfind("korvel finished\nConversion complete\n", 0), 0u) << second;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.wav", "b.cas", "b.wav", "new.wav", "notes.txt"}));
    EXPECT_EQ(read_file(dir.file("b.wav")), tape);
    EXPECT_EQ(read_file(dir.file("notes.txt")), read_file(dir.file("b.cas")));
}

// One image that cannot be written: its line says so, the others are converted.
TEST(SeveralRecordings, AnOutputThatCannotBeWritten) {
    TempDir dir;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) write_file(dir.file(name), recording({{1, 2, 3}}));
    // A folder under the image's name makes opening it for writing fail, even for root, whom file
    // permissions would not stop.
    ASSERT_EQ(mkdir(dir.file("b.cas").c_str(), 0755), 0);
    const ProgramRun r = run_built_korvel(dir.path(), {"a.wav", "b.wav", "c.wav"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err,
              "korvel Error\n2 of 3 recordings converted\n\na.wav: 1 program, 1 unknown data\n"
              "b.wav: Cannot open/create b.cas!\nc.wav: 1 program, 1 unknown data\n");
    EXPECT_TRUE(file_exists(dir.file("a.cas")));
    EXPECT_TRUE(file_exists(dir.file("c.cas")));
}

}  // namespace
