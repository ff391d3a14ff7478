// Several recordings named at once: each converted by the rules of one, one after the other, and
// one box that tells each in a line.
#include "shell/many_recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysis_support.h"
#include "shell/paths.h"
#include "shell/run.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// "GAME", one block of two bytes whose checksum reads 00 (the data give D5).
Bytes bad_checksum() {
    return {0x55, 0x47, 0x41, 0x4D, 0x45, 0x20, 0x20, 0x3C, 0x02, 0x00, 0x70, 0xAA, 0xBB, 0x00, 0x78, 0x00, 0x70};
}

Bytes recording(const std::vector<tapesynth::Program>& programs) {
    tapesynth::Options options;
    options.sample_rate = 11025;
    return tapesynth::synthesize_wav(programs, options);
}

Bytes intact_tape() { return recording({framed(hello_basic()), framed(game_system())}); }

struct Ran {
    int code = -1;
    std::vector<Box> boxes;
};

Ran run_in(const std::string& folder, const std::string& tail, RunPlatform platform = RunPlatform()) {
    InDir in(folder);
    BoxRecorder recorder;
    platform.show_box = recorder.presenter();
    Ran r;
    r.code = run_korvel(tail, platform);
    r.boxes = recorder.boxes;
    return r;
}

// The line of the box that begins with `start`, "" when none does.
std::string line_of(const std::string& text, const std::string& start) {
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find('\n', at);
        const std::string l = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (l.rfind(start, 0) == 0) return l;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

TEST(SeveralRecordings, EachOnALineOfTheOneBox) {
    TempDir dir;
    write_file(dir.file("tape1.wav"), intact_tape());
    write_file(dir.file("tape2.wav"), recording({framed(hello_basic()), framed(bad_checksum())}));
    write_file(dir.file("tape3.wav"), Bytes(100, 'x'));
    const Ran r = run_in(dir.path(), "tape1.wav tape2.wav tape3.wav nothere");
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].title, "korvel Error");
    EXPECT_EQ(r.boxes[0].style, MB_ICONERROR);
    const std::string& text = r.boxes[0].text;
    const std::string damaged = line_of(text, "tape2.wav: ");
    EXPECT_EQ(text, "2 of 4 recordings converted\n\ntape1.wav: 2 programs, all intact\n" + damaged +
                        "\ntape3.wav: is not a proper wav file!\nnothere.wav: Unable to open file!");
    // The time of the damage, as the box of one recording shows it.
    const Ran one = run_in(dir.path(), "tape2.wav");
    const std::string time = line_of(one.boxes.at(0).text, "2 SYSTEM \"GAME\": damaged at ").substr(28, 8);
    EXPECT_EQ(damaged, "tape2.wav: 2 programs, 1 damaged (GAME at " + time + ")");
    // Each image as the run of one recording makes it; the recordings as they were.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"tape1.cas", "tape1.wav", "tape2.cas", "tape2.wav", "tape3.wav"}));
    const Bytes two = read_file(dir.file("tape2.cas"));
    run_in(dir.path(), "tape1");
    EXPECT_EQ(read_file(dir.file("tape2.cas")), two);
    EXPECT_EQ(read_file(dir.file("tape3.wav")), Bytes(100, 'x'));
}

TEST(SeveralRecordings, TitleAndExitCode) {
    TempDir dir;
    write_file(dir.file("a.wav"), intact_tape());
    write_file(dir.file("b.wav"), recording({framed(bad_checksum())}));
    write_file(dir.file("quiet.wav"), wav_bytes(1, 11025, 8, Bytes(2000, 0x80)));
    const struct {
        const char* tail;
        int code;
        bool finished;
    } cases[] = {
        {"a.wav b.wav", 0, true},                                                // a damaged tape is converted
        {"a.wav b.wav a.wav", 0, true},                                          // the same one twice
        {"a.wav b.wav quiet", 5, false}, {"quiet.wav a.wav nothere", 5, false},  // the highest code, whatever the order
        {"nothere.wav a.wav", 2, false},
    };
    for (const auto& c : cases) {
        const Ran r = run_in(dir.path(), c.tail);
        EXPECT_EQ(r.code, c.code) << c.tail;
        ASSERT_EQ(r.boxes.size(), 1u) << c.tail;
        EXPECT_EQ(r.boxes[0].title, c.finished ? "korvel finished" : "korvel Error") << c.tail;
        EXPECT_EQ(r.boxes[0].style, c.finished ? MB_OK : MB_ICONERROR) << c.tail;
    }
}

// At most 20 lines, then how many more; a recording that did not convert is never among those
// left out.
TEST(SeveralRecordings, TwentyLinesAtMost) {
    TempDir dir;
    const Bytes tape = recording({framed(hello_basic())});
    std::string tail;
    for (int k = 1; k <= 25; ++k) {
        const std::string name = "t" + std::to_string(k) + ".wav";
        write_file(dir.file(name), tape);
        tail += name + " ";
    }
    Ran r = run_in(dir.path(), tail);
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.boxes.size(), 1u);
    std::string want = "25 of 25 recordings converted\n";
    for (int k = 1; k <= 20; ++k) want += "\nt" + std::to_string(k) + ".wav: 1 program, intact";
    EXPECT_EQ(r.boxes[0].text, want + "\n... 5 more");
    for (int k = 1; k <= 25; ++k) EXPECT_TRUE(file_exists(dir.file("t" + std::to_string(k) + ".cas"))) << k;

    r = run_in(dir.path(), tail + "gone1 t1.wav gone2");  // 28: two of them missing, at the end
    want = "26 of 28 recordings converted\n";
    for (int k = 1; k <= 18; ++k) want += "\nt" + std::to_string(k) + ".wav: 1 program, intact";
    EXPECT_EQ(r.boxes.at(0).text,
              want + "\ngone1.wav: Unable to open file!\ngone2.wav: Unable to open file!\n... 8 more");
}

// With -d, no debug.wav: the trace is kept for one recording at a time, and no buffer for it is
// asked for. The last option word of the whole command line decides.
TEST(SeveralRecordings, NoTraceWithSeveral) {
    TempDir dir;
    write_file(dir.file("a.wav"), intact_tape());
    write_file(dir.file("b.wav"), intact_tape());
    const std::string note = "\nNo debug.wav was written: the trace is written for one recording at a time.";
    const struct {
        const char* tail;
        bool noted;
    } cases[] = {{"-d a.wav b.wav", true}, {"a.wav b.wav -x b.wav -d", true}, {"a.wav -d b.wav -x", false}};
    for (const auto& c : cases) {
        const Ran r = run_in(dir.path(), c.tail);
        const std::string text = r.boxes.at(0).text;
        EXPECT_EQ(text.size() > note.size() && text.compare(text.size() - note.size(), note.size(), note) == 0, c.noted)
            << c.tail << "\n"
            << text;
        EXPECT_FALSE(file_exists(dir.file("debug.wav"))) << c.tail;
    }
}

// The second name must be a recording, as typed; otherwise the rules of two names hold.
TEST(SeveralRecordings, OnlyWhenTheSecondNameIsARecording) {
    const Bytes tape = intact_tape();
    const struct {
        const char* tail;
        std::vector<std::string> files;  // after the run, beside a.wav and the recording b.wav
        const char* first_line;
    } cases[] = {
        {"a.wav b.wav", {"a.cas", "b.cas"}, "2 of 2 recordings converted"},
        {"a.wav b.wav c.wav", {"a.cas", "b.cas", "c.cas"}, "3 of 3 recordings converted"},
        {"a.wav b", {"b.cas"}, "Conversion complete"},                 // b names the CAS file b.cas
        {"a.wav text.wav", {"a.cas"}, "1 of 2 recordings converted"},  // named .wav: a recording
        {"a.wav text.txt", {}, "Conversion complete"},                 // not a recording: the output
        {"a.wav new.wav", {"new.wav"}, "Conversion complete"},         // no file yet: the output
        {"a.wav a.wav", {}, "a.wav"},                                  // the input itself: refused
        {"a.wav other c.wav", {"other.cas"}, "Conversion complete"},   // a third name ends the line
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("a.wav"), tape);
        write_file(dir.file("b.wav"), tape);
        write_file(dir.file("c.wav"), tape);
        write_file(dir.file("text.wav"), Bytes(100, 'x'));
        write_file(dir.file("text.txt"), Bytes(100, 'x'));
        const Ran r = run_in(dir.path(), c.tail);
        ASSERT_EQ(r.boxes.size(), 1u) << c.tail;
        EXPECT_EQ(r.boxes[0].text.substr(0, r.boxes[0].text.find('\n')), c.first_line) << c.tail;
        std::vector<std::string> files = c.files;
        for (const char* f : {"a.wav", "b.wav", "c.wav", "text.txt", "text.wav"}) files.push_back(f);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(names_in(dir.path()), files) << c.tail;
        EXPECT_EQ(read_file(dir.file("b.wav")), tape) << c.tail;
        EXPECT_EQ(read_file(dir.file("text.wav")), Bytes(100, 'x')) << c.tail;
        EXPECT_EQ(read_file(dir.file("text.txt")) == Bytes(100, 'x'), std::string(c.tail) != "a.wav text.txt")
            << c.tail;
    }
}

TEST(SeveralRecordings, AnOutputThatCannotBeCreated) {
    TempDir dir;
    write_file(dir.file("a.wav"), intact_tape());
    write_file(dir.file("b.wav"), intact_tape());
    write_file(dir.file("c.wav"), intact_tape());
    std::filesystem::create_directory(dir.file("b.cas"));  // in the way of b's image
    write_file(dir.file("c.cas"), intact_tape());          // a recording named .cas
    const Ran r = run_in(dir.path(), "a.wav b.wav c.wav");
    EXPECT_EQ(r.code, 3);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].title, "korvel Error");
    EXPECT_EQ(r.boxes[0].text,
              "1 of 3 recordings converted\n\na.wav: 2 programs, all intact\nb.wav: Cannot open/create b.cas!\n"
              "c.wav: c.cas: is a wav recording and is not overwritten!");
    EXPECT_TRUE(file_exists(dir.file("a.cas")));
    EXPECT_EQ(read_file(dir.file("c.cas")), intact_tape());
}

// Buffers of one recording at a time: each run gives back all it obtained before the next asks.
struct Blocks {
    std::vector<std::string> events;
    int held = 0;
    int most = 0;
};

void* counted_allocate(void* data, size_t size) {
    Blocks* b = static_cast<Blocks*>(data);
    b->events.push_back("+");
    b->most = std::max(b->most, ++b->held);
    return malloc(size);
}

void counted_release(void* data, void* block) {
    Blocks* b = static_cast<Blocks*>(data);
    b->events.push_back("-");
    --b->held;
    free(block);
}

TEST(SeveralRecordings, OneRecordingsBuffersAtATime) {
    TempDir dir;
    write_file(dir.file("a.wav"), intact_tape());
    write_file(dir.file("b.wav"), intact_tape());
    write_file(dir.file("c.wav"), Bytes(100, 'x'));
    Blocks blocks;
    RunPlatform platform;
    platform.memory.allocate = counted_allocate;
    platform.memory.release = counted_release;
    platform.memory.user_data = &blocks;
    const Ran r = run_in(dir.path(), "-d a.wav b.wav c.wav a.wav", platform);
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text.substr(0, 27), "3 of 4 recordings converted");
    // The data and the image, no trace; given back before the next recording's are asked for.
    const std::vector<std::string> two = {"+", "+", "-", "-"};
    std::vector<std::string> want;
    for (int k = 0; k < 3; ++k) want.insert(want.end(), two.begin(), two.end());
    EXPECT_EQ(blocks.events, want);
    EXPECT_EQ(blocks.most, 2);
    EXPECT_EQ(blocks.held, 0);
}

// A stop held while one recording's image is written is reported on its line; the recordings
// after it are not converted.
struct StopLog {
    int stop = 0;
    bool holding = false;
    std::vector<std::string> events;
};

TEST(SeveralRecordings, AStopEndsTheRecordingsAfterIt) {
    TempDir dir;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) write_file(dir.file(name), intact_tape());
    StopLog log;
    RunPlatform platform;
    platform.stop_data = &log;
    platform.hold_stops = [](void* d) { static_cast<StopLog*>(d)->holding = true; };
    platform.held_stop = [](void* d) { return static_cast<StopLog*>(d)->stop; };
    platform.release_stops = [](void* d, bool reported) {
        StopLog* l = static_cast<StopLog*>(d);
        l->events.push_back(std::string(reported ? "reported " : "released ") + std::to_string(l->stop));
        l->holding = false;
        l->stop = 0;
    };
    platform.writing_piece = [](void* d, const char* path) {
        if (std::string(path) == "b.cas") static_cast<StopLog*>(d)->stop = 15;
    };
    const Ran r = run_in(dir.path(), "a.wav b.wav c.wav d.wav", platform);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(log.events, (std::vector<std::string>{"released 0", "reported 15"}));
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text,
              "1 of 4 recordings converted\n\na.wav: 2 programs, all intact\nb.wav: Cannot write b.cas!\n"
              "Stopped: 2 more not converted.");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.cas", "a.wav", "b.wav", "c.wav", "d.wav"}));
}

}  // namespace
