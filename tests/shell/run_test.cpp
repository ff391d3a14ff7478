#include "shell/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "analysis/analysis_support.h"
#include "heap_refusal.h"
#include "shell/stops.h"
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
    EXPECT_EQ(lines[0], std::string("korvel TRS-80 highspeed cassette converter ") + KORVEL_PROJECT_VERSION);
    for (size_t empty : {1u, 4u, 13u}) EXPECT_EQ(lines[empty], "") << empty;
    for (size_t indented : {6u, 8u, 10u, 11u, 12u}) EXPECT_EQ(lines[indented].substr(0, 4).find_first_not_of(' '), 3u);
    EXPECT_EQ(lines[10], "   -d or /d tell korvel to make a debug.wav");
    EXPECT_EQ(lines[15], "can use drag&drop, dropping wav files on the icon.");
}

// The version in the About text is the project version that the build sets, and nowhere else.
TEST(AboutBox, VersionIsTheProjectVersion) {
    const std::string text = ABOUT_TEXT;
    const std::string first_line = text.substr(0, text.find('\n'));
    EXPECT_EQ(first_line, std::string("korvel TRS-80 highspeed cassette converter ") + KORVEL_PROJECT_VERSION);
}

TEST(FillPattern, Placeholders) {
    const PatternValue values[] = {PatternValue::of(-5), PatternValue::of(0x4e2), PatternValue::of(std::string("a%d"))};
    EXPECT_EQ(fill_pattern("x%dy(0x%08x)%s!", values, 3), "x-5y(0x000004e2)a%d!");
    const PatternValue big = PatternValue::of(0xFFFFFFFFll);
    EXPECT_EQ(fill_pattern("0x%08x", &big, 1), "0xffffffff");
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
        platform.memory.allocate = failing_allocate;
        platform.memory.release = counting_release;
        platform.memory.user_data = log;
    }
    const int code = run_korvel(tail, platform);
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

// Silence finds no leader at any width; only samples wider than 16 bits, which korvel reads as
// 16-bit ones, get the line that names them, after the box's own text.
TEST(RunConversion, NoLeaderInWideSamplesNamesThem) {
    const struct {
        uint16_t bits;
        const char* added;
    } cases[] = {
        {8, ""},
        {16, ""},
        {24,
         "\nThe samples have 24 bits, which korvel reads as 16-bit ones: convert the recording to 16-bit samples "
         "first."},
        {32,
         "\nThe samples have 32 bits, which korvel reads as 16-bit ones: convert the recording to 16-bit samples "
         "first."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("t.wav"), wav_bytes(1, 44100, c.bits, Bytes(4000, c.bits == 8 ? 0x80 : 0)));
        const RunResult r = run_in(dir, "t");
        ASSERT_EQ(r.boxes.size(), 1u) << c.bits;
        EXPECT_EQ(r.boxes[0].text, "t.wav\nUnable detect header flanks correctly!" + std::string(c.added));
        EXPECT_EQ(r.boxes[0].title, "korvel Error");
        EXPECT_EQ(r.boxes[0].style, 0x10u);
        EXPECT_EQ(r.code, EXIT_NO_LEADER);
    }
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
    EXPECT_NE(r.boxes[0].text.find("\n1 programs found\n261 bytes total"), std::string::npos) << r.boxes[0].text;
    // The lines added after the four: where the image went and what it holds. The analysis takes
    // no memory through the run's hooks.
    const size_t four = r.boxes[0].text.find("261 bytes total") + 15;
    EXPECT_EQ(r.boxes[0].text.substr(four),
              "\n\nWritten to tape.cas\n1 unknown data (4 bytes)\nkorvel-list --rescue "
              "--extract FOLDER tape.wav may recover it");
    EXPECT_EQ(log.calls, 3);
    EXPECT_EQ(log.live, 0);
    Bytes expected = cas_leader();
    for (uint8_t b : {0x10, 0x20, 0x30, 0x40}) expected.push_back(b);
    EXPECT_EQ(read_file(dir.file("tape.cas")), expected);
    EXPECT_TRUE(file_exists(dir.file("debug.wav")));
}

// Whether `path` is open in this process, where the system shows it; false where it cannot tell.
bool can_see_open_files() {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

bool is_open(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(fd.path(), link_ec) == path) return true;
    }
    return false;
}

// What a run does, in order: each buffer asked for ("+1", "+2", "+3" in the order asked, with
// "refused" when the allocator fails it), each given back ("-1"...), each box; every event with
// whether the recording was open at that moment.
struct EventLog {
    std::filesystem::path input;
    int fail_from = 1000;
    std::vector<void*> blocks;
    std::vector<std::string> events;

    void note(const std::string& what) {
        events.push_back(what + (can_see_open_files() ? (is_open(input) ? " open" : " closed") : ""));
    }
};

void* logged_allocate(void* user_data, size_t size) {
    EventLog* log = static_cast<EventLog*>(user_data);
    const std::string number = std::to_string(log->blocks.size() + 1);
    if (static_cast<int>(log->blocks.size()) + 1 >= log->fail_from) {
        log->note("+" + number + " refused");
        log->blocks.push_back(nullptr);
        return nullptr;
    }
    void* block = malloc(size);
    log->blocks.push_back(block);
    log->note("+" + number);
    return block;
}

void logged_release(void* user_data, void* block) {
    EventLog* log = static_cast<EventLog*>(user_data);
    size_t number = 0;
    while (number < log->blocks.size() && log->blocks[number] != block) ++number;
    log->note("-" + (number < log->blocks.size() ? std::to_string(number + 1) : std::string("unknown")));
    free(block);
}

// A platform whose boxes and blocks are noted in *log.
RunPlatform logged_platform(EventLog* log) {
    RunPlatform platform;
    platform.show_box = [log](const std::string&, const std::string&, unsigned) { log->note("box"); };
    platform.memory.allocate = logged_allocate;
    platform.memory.release = logged_release;
    platform.memory.user_data = log;
    return platform;
}

// The order of buffers, boxes and the closing of the input, outcome by outcome: outcomes that
// close the input do it before their box (the no-memory one then gives back what it got);
// the others let go after the box, the buffers first.
TEST(RunConversion, OrderOfBuffersBoxesAndTheInput) {
    TempDir dir;
    write_file(dir.file("text.wav"), Bytes(100, 'x'));
    write_file(dir.file("long.wav"), wav_with_fmt(Bytes(40, 1), Bytes(4, 0)));
    write_file(dir.file("quiet.wav"), wav_bytes(2, 44100, 16, Bytes(1000, 0)));
    write_file(dir.file("rec.cas"), wav_bytes(2, 44100, 16, Bytes(1000, 0)));  // a recording named .cas
    tapesynth::Program program;
    program.data = {0x10, 0x20, 0x30, 0x40};
    write_file(dir.file("tape.wav"), tapesynth::synthesize_wav({program}, tapesynth::Options()));
    const struct {
        const char* tail;
        int fail_from;
        int code;
        std::vector<std::string> events;
    } cases[] = {
        {"missing", 1000, 2, {"box closed"}},
        {"text", 1000, 2, {"box closed"}},
        {"long", 1000, 2, {"box closed"}},
        {"quiet", 1, 4, {"+1 refused open", "box closed"}},
        {"quiet -d", 3, 4, {"+1 open", "+2 open", "+3 refused open", "-1 closed", "-2 closed", "box closed"}},
        {"quiet -d", 1000, 5, {"+1 open", "+2 open", "+3 open", "box open", "-1 open", "-2 open", "-3 open"}},
        {"tape -d missing/out",
         1000,
         3,
         {"+1 open", "+2 open", "+3 open", "-1 open", "-2 open", "box closed", "-3 closed"}},
        {"tape -d rec", 1000, 3, {"+1 open", "+2 open", "+3 open", "-1 open", "-2 open", "box closed", "-3 closed"}},
        {"tape -d", 1000, 0, {"+1 open", "+2 open", "+3 open", "-1 open", "-2 open", "box open", "-3 open"}},
        {"tape", 1000, 0, {"+1 open", "+2 open", "-1 open", "box open", "-2 open"}},
    };
    for (const auto& c : cases) {
        InDir in(dir.path());
        EventLog log;
        const std::string name = std::string(c.tail).substr(0, std::string(c.tail).find(' ')) + ".wav";
        std::error_code ec;
        log.input = std::filesystem::canonical(dir.file(name), ec);
        log.fail_from = c.fail_from;
        EXPECT_EQ(run_korvel(c.tail, logged_platform(&log)), c.code) << c.tail;
        std::vector<std::string> expected = c.events;
        if (!can_see_open_files()) {
            for (std::string& e : expected) e = e.substr(0, e.rfind(' '));
        }
        EXPECT_EQ(log.events, expected) << c.tail;
        if (can_see_open_files()) {
            EXPECT_FALSE(is_open(log.input)) << c.tail << ": the input is closed at the end";
        }
    }
}

// The threads' blocks come through the same hooks as the three buffers, after them: the read's
// piece states while the data is read, then the decoder's segments while it decodes (or, refused,
// the ring of its workers), each given back before the next is asked for. Refused, they cost the
// run nothing but its threads: the outcome is the one a run without threads has. A recording of
// 32 MiB pays for a read's helper and for the decoder's segments; one processor pays for neither.
TEST(RunConversion, ThreadsBlocksComeThroughTheHooks) {
    TempDir dir;
    write_file(dir.file("quiet.wav"), wav_bytes(1, 44100, 8, Bytes(size_t{32} << 20, 0x80)));
    const struct {
        unsigned processors;
        int fail_from;
        std::vector<std::string> events;
    } cases[] = {
        {1, 1000, {"+1", "+2", "+3", "box", "-1", "-2", "-3"}},
        {4, 1000, {"+1", "+2", "+3", "+4", "-4", "+5", "-5", "box", "-1", "-2", "-3"}},
        {4, 4, {"+1", "+2", "+3", "+4 refused", "+5 refused", "+6 refused", "box", "-1", "-2", "-3"}},
        {4, 5, {"+1", "+2", "+3", "+4", "-4", "+5 refused", "+6 refused", "box", "-1", "-2", "-3"}},
    };
    int code_alone = -1;
    for (const auto& c : cases) {
        InDir in(dir.path());
        EventLog log;
        log.fail_from = c.fail_from;
        RunPlatform platform = logged_platform(&log);
        platform.processors = c.processors;
        const int code = run_korvel("quiet -d", platform);
        if (code_alone < 0) code_alone = code;
        const std::string what =
            std::to_string(c.processors) + " processors, refused from " + std::to_string(c.fail_from);
        EXPECT_EQ(code, code_alone) << what;
        std::vector<std::string> events = log.events;
        for (std::string& e : events) {  // the input's state is the other test's concern
            if (e.size() > 5 && (e.compare(e.size() - 5, 5, " open") == 0)) e.resize(e.size() - 5);
            if (e.size() > 7 && (e.compare(e.size() - 7, 7, " closed") == 0)) e.resize(e.size() - 7);
        }
        EXPECT_EQ(events, c.events) << what;
    }
}

// The heap refused at each block in turn that a run asks of it after its buffers, while the data
// are held: the records of its threads (read and decoding, on four processors), the room for the
// leaders' places, the analysis and the box's lines. A thread refused is a thread fewer, with the
// box of a run without the refusal; any other block refused ends the run as a buffer that cannot
// be had does: "Unable to allocate buffers" with the buffers' total, exit 4, no CAS file, every
// buffer given back. Never an abort.
TEST(RunConversion, HeapRefusedAfterTheBuffers) {
    if (!heap_refusal_works()) GTEST_SKIP() << "the heap of this test program cannot be made to refuse a block";
    TempDir dir;
    // Two programs, then silence up to 5 MiB of 8-bit mono: enough for threads on four processors.
    Bytes frames = tapesynth::synthesize_frames({framed(hello_basic()), framed(game_system())}, tapesynth::Options());
    frames.resize(size_t{5} << 20, 0x80);
    write_file(dir.file("t.wav"), wav_bytes(1, 44100, 8, frames));
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "-d" : "");
        const std::string buffers =
            debug ? "Unable to allocate buffers (0x01400000)" : "Unable to allocate buffers (0x00a00000)";
        std::string whole;                      // the box of the run whose heap refused nothing
        std::vector<std::string> thread_fewer;  // the boxes of the runs that went on with a thread fewer
        int refusals = 0;
        long n = 1;
        for (;; ++n) {
            SCOPED_TRACE("block " + std::to_string(n) + " refused");
            remove(dir.file("t.cas").c_str());
            HeapWindow window;
            window.last = debug ? 3 : 2;
            window.refuse = n;
            InDir in(dir.path());
            BoxRecorder boxes;
            RunPlatform platform;
            platform.show_box = boxes.presenter();
            platform.memory.allocate = window_allocate;
            platform.memory.release = window_release;
            platform.memory.user_data = &window;
            platform.processors = 4;
            const int code = run_korvel(debug ? "t -d" : "t", platform);
            refuse_heap_block(0);
            const bool refused = heap_block_refused();
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(window.live, 0);
            const std::string& text = boxes.boxes[0].text;
            if (!refused) {
                EXPECT_EQ(code, EXIT_OK);
                whole = text;
                break;
            }
            if (code == EXIT_NO_MEMORY) {
                ++refusals;
                EXPECT_EQ(text, buffers);
                EXPECT_FALSE(file_exists(dir.file("t.cas")));
            } else {
                EXPECT_EQ(code, EXIT_OK) << text;
                thread_fewer.push_back(text);
            }
            ASSERT_LT(n, 100000) << "the heap is asked for blocks without end";
        }
        EXPECT_NE(whole.find("\n2 programs found\n"), std::string::npos) << whole;
        EXPECT_GT(refusals, 0);
        for (const std::string& text : thread_fewer) EXPECT_EQ(text, whole);
    }
}

// ---------------------------------------------------------------------------------------------
// Stops while the outputs are written

// Stand-ins for the platform's stops: what the run asked, and a stop that comes at a chosen piece
// of a chosen output. At every piece the folder is looked at: the output is a temporary beside
// its final name, which still holds the earlier file.
struct StopLog {
    std::string folder;
    std::string stop_in;  // the final name whose write is stopped; empty: none
    int stop_at_piece = 1;
    int stop = 0;
    int holds = 0;
    std::vector<std::string> events;
    std::vector<std::string> pieces;  // the final name of each piece asked for
    bool temporaries_seen = true;
    bool finals_kept = true;
};

const Bytes EARLIER_CAS = {'o', 'l', 'd'};
const Bytes EARLIER_TRACE = korvel_trace(100);

void log_hold(void* user_data) {
    StopLog* log = static_cast<StopLog*>(user_data);
    ++log->holds;
    log->events.push_back("hold");
}
int log_held(void* user_data) { return static_cast<StopLog*>(user_data)->stop; }
void log_release(void* user_data, bool reported) {
    static_cast<StopLog*>(user_data)->events.push_back(reported ? "release reported" : "release");
}
void log_piece(void* user_data, const char* final_path) {
    StopLog* log = static_cast<StopLog*>(user_data);
    log->pieces.push_back(final_path);
    const std::string name = final_path;
    bool temporary = false;
    for (const std::string& n : names_in(log->folder))
        temporary = temporary || n.rfind("." + name + ".korvel-", 0) == 0;
    log->temporaries_seen = log->temporaries_seen && temporary;
    log->finals_kept = log->finals_kept && read_file(log->folder + "/t.cas") == EARLIER_CAS;
    if (name == "debug.wav")
        log->finals_kept = log->finals_kept && read_file(log->folder + "/debug.wav") == EARLIER_TRACE;
    const int count = static_cast<int>(std::count(log->pieces.begin(), log->pieces.end(), name));
    if (name == log->stop_in && count == log->stop_at_piece) log->stop = SIGTERM;
}

Bytes stop_test_tape() {
    tapesynth::Program program;
    program.data = {0x10, 0x20, 0x30, 0x40};
    return tapesynth::synthesize_wav({program}, tapesynth::Options());
}

// A stop in the trace's write ends the run quietly, nothing written; one in the image's write is
// reported as an image not written; either way the earlier files stay and no temporary is left.
TEST(RunStops, HeldWhileTheOutputsAreWritten) {
    struct Case {
        const char* tail;
        const char* stop_in;
        int stop_at_piece;
        int code;
        const char* box;  // empty: none
        std::vector<std::string> events;
        bool new_cas, new_trace;
    };
    const Case cases[] = {
        {"t -d", "", 1, 0, "Conversion complete", {"hold", "release"}, true, true},
        {"t", "", 1, 0, "Conversion complete", {"hold", "release"}, true, false},
        {"t -d", "debug.wav", 1, 128 + SIGTERM, "", {"hold", "release"}, false, false},
        {"t -d", "debug.wav", 2, 128 + SIGTERM, "", {"hold", "release"}, false, false},  // before the flush
        {"t -d", "t.cas", 1, 3, "Cannot write t.cas!", {"hold", "release reported"}, false, true},
        {"t", "t.cas", 2, 3, "Cannot write t.cas!", {"hold", "release reported"}, false, false},
    };
    const Bytes wav = stop_test_tape();
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.tail) + " stopped in " + c.stop_in + " " + std::to_string(c.stop_at_piece);
        TempDir dir;
        write_file(dir.file("t.wav"), wav);
        write_file(dir.file("t.cas"), EARLIER_CAS);
        write_file(dir.file("debug.wav"), EARLIER_TRACE);
        StopLog log;
        log.folder = dir.path();
        log.stop_in = c.stop_in;
        log.stop_at_piece = c.stop_at_piece;
        InDir in(dir.path());
        BoxRecorder boxes;
        RunPlatform platform;
        platform.show_box = boxes.presenter();
        platform.hold_stops = log_hold;
        platform.held_stop = log_held;
        platform.release_stops = log_release;
        platform.writing_piece = log_piece;
        platform.stop_data = &log;
        EXPECT_EQ(run_korvel(c.tail, platform), c.code) << what;
        if (*c.box) {
            ASSERT_EQ(boxes.boxes.size(), 1u) << what;
            EXPECT_EQ(boxes.boxes[0].text.rfind(c.box, 0), 0u) << what << boxes.boxes[0].text;
        } else {
            EXPECT_TRUE(boxes.boxes.empty()) << what;
        }
        EXPECT_EQ(log.events, c.events) << what;
        EXPECT_FALSE(log.pieces.empty()) << what;
        EXPECT_TRUE(log.temporaries_seen) << what;
        EXPECT_TRUE(log.finals_kept) << what;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"debug.wav", "t.cas", "t.wav"})) << what;
        EXPECT_EQ(read_file(dir.file("t.cas")) != EARLIER_CAS, c.new_cas) << what;
        EXPECT_EQ(read_file(dir.file("debug.wav")) != EARLIER_TRACE, c.new_trace) << what;
    }
}

#ifndef _WIN32
// The platform's own stops, with a real signal raised while the image is written: held by the
// handler, seen by the run, reported as "Cannot write t.cas!"; the earlier image stays.
TEST(RunStops, RealSignalWhileTheImageIsWritten) {
    const Bytes wav = stop_test_tape();
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        write_file(dir.file("t.wav"), wav);
        write_file(dir.file("t.cas"), EARLIER_CAS);
        InDir in(dir.path());
        BoxRecorder boxes;
        RunPlatform platform;
        platform.show_box = boxes.presenter();
        install_stop_handlers();
        platform.hold_stops = hold_stops;
        platform.held_stop = held_stop;
        platform.release_stops = release_stops;
        int raised = stop;
        platform.stop_data = &raised;  // the platform's own hooks take no data
        platform.writing_piece = [](void* stop_data, const char*) { raise(*static_cast<int*>(stop_data)); };
        const int code = run_korvel("t", platform);
        remove_stop_handlers();
        EXPECT_EQ(code, 3) << stop;
        ASSERT_EQ(boxes.boxes.size(), 1u) << stop;
        EXPECT_EQ(boxes.boxes[0].text, "Cannot write t.cas!");
        EXPECT_EQ(boxes.boxes[0].title, "korvel Error");
        EXPECT_EQ(read_file(dir.file("t.cas")), EARLIER_CAS) << stop;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.cas", "t.wav"})) << stop;
    }
}
#endif

}  // namespace
