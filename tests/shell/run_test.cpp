#include "shell/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tapesynth.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(AboutBox, ShownWhenNoNameIsGiven) {
    for (const char* tail : {"", "   \t ", "-d", "-d /x -D", "/in.wav"}) {
        BoxRecorder boxes;
        RunPlatform platform;
        platform.show_box = boxes.presenter();
        EXPECT_EQ(run_korvel(tail, platform), EXIT_OK) << tail;
        ASSERT_EQ(boxes.boxes.size(), 1u) << tail;
        EXPECT_EQ(boxes.boxes[0].text, ABOUT_TEXT);
        EXPECT_EQ(boxes.boxes[0].title, "About korvel");
        EXPECT_EQ(boxes.boxes[0].style, 0u);
    }
}

TEST(AboutBox, TextHasSixteenLines) {
    std::vector<std::string> lines;
    std::stringstream in(ABOUT_TEXT);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_NE(std::string(ABOUT_TEXT).back(), '\n');
    EXPECT_EQ(lines[0], "korvel TRS-80 highspeed cassette converter 1.1");
    for (size_t empty : {1u, 4u, 13u}) EXPECT_EQ(lines[empty], "") << empty;
    for (size_t indented : {6u, 8u, 10u, 11u, 12u}) EXPECT_EQ(lines[indented].substr(0, 4).find_first_not_of(' '), 3u);
    EXPECT_EQ(lines[10], "   -d or /d tell korvel to make a debug.wav");
    EXPECT_EQ(lines[15], "can use drag&drop, dropping wav files on the icon.");
}

TEST(FillPattern, Placeholders) {
    const PatternValue values[] = {PatternValue::of(-5), PatternValue::of(0x4e2), PatternValue::of(std::string("a%d"))};
    EXPECT_EQ(fill_pattern("x%dy(0x%08x)%s!", values, 3), "x-5y(0x000004e2)a%d!");
    const PatternValue big = PatternValue::of(0xFFFFFFFFll);
    EXPECT_EQ(fill_pattern("0x%08x", &big, 1), "0xffffffff");
}

// An allocator that fails from a chosen call on, counting what it hands out and gets back.
struct AllocationLog {
    int calls = 0;
    int fail_from = 1000;
    int live = 0;
};
AllocationLog* g_log = nullptr;  // the seam is a plain function pointer

void* failing_allocate(size_t size) {
    ++g_log->calls;
    if (g_log->calls >= g_log->fail_from) return nullptr;
    ++g_log->live;
    return malloc(size);
}
void counting_release(void* block) {
    --g_log->live;
    free(block);
}

struct RunResult {
    int code;
    std::vector<Box> boxes;
};

RunResult run_in(const TempDir& dir, const std::string& tail, AllocationLog* log = nullptr) {
    InDir in(dir.path());
    BoxRecorder boxes;
    RunPlatform platform;
    platform.show_box = boxes.presenter();
    if (log) {
        g_log = log;
        platform.allocate = failing_allocate;
        platform.release = counting_release;
    }
    const int code = run_korvel(tail, platform);
    g_log = nullptr;
    return RunResult{code, boxes.boxes};
}

TEST(RunConversion, BuffersThatCannotBeObtained) {
    TempDir dir;
    // 1,000 bytes of data in frames of 4 bytes: 250 frames.
    write_file(dir.file("t.wav"), wav_bytes(2, 44100, 16, Bytes(1000, 0)));
    const struct {
        bool debug;
        int fail_from;
        const char* text;
    } cases[] = {
        {false, 1, "Unable to allocate buffers (0x000004e2)"}, {false, 2, "Unable to allocate buffers (0x000004e2)"},
        {true, 1, "Unable to allocate buffers (0x000006d6)"},  {true, 2, "Unable to allocate buffers (0x000006d6)"},
        {true, 3, "Unable to allocate buffers (0x000006d6)"},
    };
    for (const auto& c : cases) {
        AllocationLog log;
        log.fail_from = c.fail_from;
        const RunResult r = run_in(dir, c.debug ? "t -d" : "t", &log);
        EXPECT_EQ(r.code, EXIT_NO_MEMORY);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].text, c.text);
        EXPECT_EQ(r.boxes[0].title, "korvel Error");
        EXPECT_EQ(r.boxes[0].style, 0x10u);
        EXPECT_EQ(log.calls, c.fail_from) << "no buffer is asked for after the first failure";
        EXPECT_EQ(log.live, 0) << "every buffer obtained is released";
    }
}

TEST(RunConversion, ZeroByteBuffersCountAsObtained) {
    TempDir dir;
    write_file(dir.file("t.wav"), wav_bytes(2, 44100, 16, Bytes(3, 0)));  // less than one frame
    AllocationLog log;
    log.fail_from = 2;  // only the data buffer (3 bytes) gets real memory
    const RunResult r = run_in(dir, "-d t", &log);
    EXPECT_EQ(r.code, EXIT_NO_LEADER);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.live, 0);
}

TEST(RunConversion, AllocationTotalWrapsAt32Bits) {
    TempDir dir;
    Bytes header = wav_bytes(1, 44100, 8, Bytes(2, 0x80));
    set_le32(&header, 40, 0xFFFFFFFF);  // 0xFFFFFFFF bytes of 8-bit mono
    write_file(dir.file("t.wav"), header);
    AllocationLog log;
    log.fail_from = 1;
    RunResult r = run_in(dir, "t", &log);
    EXPECT_EQ(r.boxes.at(0).text, "Unable to allocate buffers (0xfffffffe)");  // 2 * 0xFFFFFFFF mod 2^32
    log = AllocationLog();
    log.fail_from = 1;
    r = run_in(dir, "t -d", &log);
    EXPECT_EQ(r.boxes.at(0).text, "Unable to allocate buffers (0xfffffffc)");
}

TEST(RunConversion, CompleteConversionInProcess) {
    TempDir dir;
    tapesynth::Program program;
    program.data = {0x10, 0x20, 0x30, 0x40};
    tapesynth::Options options;
    const Bytes wav = tapesynth::synthesize_wav({program}, options);
    write_file(dir.file("tape.wav"), wav);
    AllocationLog log;
    const RunResult r = run_in(dir, "tape -d", &log);
    EXPECT_EQ(r.code, EXIT_OK);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].title, "korvel finished");
    EXPECT_EQ(r.boxes[0].style, 0u);
    EXPECT_EQ(r.boxes[0].text.rfind("Conversion complete\nInput levels min:", 0), 0u) << r.boxes[0].text;
    EXPECT_NE(r.boxes[0].text.find("\n1 programs found\n260 bytes total"), std::string::npos) << r.boxes[0].text;
    EXPECT_EQ(log.calls, 3);
    EXPECT_EQ(log.live, 0);
    Bytes expected(256, 0x55);
    for (uint8_t b : {0x7F, 0x10, 0x20, 0x30}) expected.push_back(b);  // the last byte has no closing edge
    EXPECT_EQ(read_file(dir.file("tape.cas")), expected);
    EXPECT_TRUE(file_exists(dir.file("debug.wav")));
}

}  // namespace
