// korvel-list's reading of a file: a recording goes through the recording stage with the
// program's memory hooks, and ends in korvel's words when it cannot be read; the files of
// --extract under a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "list/list_run.h"
#include "list/report.h"
#include "analysis/analysis_support.h"
#include "heap_refusal.h"
#include "shell/stops.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(ListRead, ARecordingsBlocksComeFromTheHooksAndAllGoBack) {
    TempDir dir;
    // 1,000 bytes of data in frames of 4 bytes: 250 frames, so 1,250 bytes asked for.
    write_file(dir.file("quiet.wav"), wav_bytes(2, 44100, 16, Bytes(1000, 0)));
    write_file(dir.file("tape.wav"), tapesynth::synthesize_wav({framed(hello_basic())}, tapesynth::Options()));
    write_file(dir.file("text.wav"), Bytes(100, 'x'));
    const struct {
        const char* name;
        int fail_from;
        int calls;
        const char* error;
    } cases[] = {
        {"quiet.wav", 1, 1, "Unable to allocate buffers (0x000004e2)"},
        {"quiet.wav", 2, 2, "Unable to allocate buffers (0x000004e2)"},
        {"quiet.wav", 1000, 2, "Unable detect header flanks correctly!"},
        {"tape.wav", 1000, 2, ""},
        {"text.wav", 1000, 0, "is not a proper wav file!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.fail_from));
        AllocationLog log;
        log.fail_from = c.fail_from;
        MemoryHooks memory;
        memory.allocate = failing_allocate;
        memory.release = counting_release;
        memory.user_data = &log;
        const FileReport file = read_list_file(dir.file(c.name), false, memory);
        EXPECT_EQ(file.error, c.error);
        EXPECT_EQ(log.calls, c.calls) << "no block is asked for after the first refusal";
        EXPECT_EQ(log.live, 0) << "every block obtained is given back";
        if (!*c.error) {
            ASSERT_EQ(file.programs.size(), 1u);
            EXPECT_EQ(file.programs[0].state, STATE_INTACT);
        }
    }
}

// A heap that refuses the rescue its first buffer leaves the exact decoding's report, and says
// so; every block is given back.
TEST(ListRead, TheRescueRefusedItsMemoryLeavesTheExactReport) {
    TempDir dir;
    Bytes broken = game_system();
    broken[7 + 4 + 20] ^= 0x10;  // in block 1: its checksum no longer holds
    write_file(dir.file("worn.wav"),
               tapesynth::synthesize_wav({framed(hello_basic()), framed(broken)}, tapesynth::Options()));
    AllocationLog exact_log;
    MemoryHooks memory;
    memory.allocate = failing_allocate;
    memory.release = counting_release;
    memory.user_data = &exact_log;
    const FileReport exact = read_list_file(dir.file("worn.wav"), false, memory, 1);
    ASSERT_EQ(exact.programs.size(), 2u);
    ASSERT_EQ(exact.programs[1].state, STATE_DAMAGED);
    // The blocks after those of the exact decoding are the rescue's: the first of them refused.
    AllocationLog log;
    log.fail_from = exact_log.calls + 1;
    memory.user_data = &log;
    RescueNotes notes;
    bool refused = false;
    const FileReport file = read_list_file(dir.file("worn.wav"), false, memory, 1, &notes, &refused);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(notes.done);
    EXPECT_GT(log.calls, exact_log.calls) << "the rescue asked for its buffer";
    EXPECT_EQ(text_report(file), text_report(exact));
    EXPECT_EQ(log.live, 0);
    // With the heap's blocks all given, the same tape is rescued.
    AllocationLog free_log;
    memory.user_data = &free_log;
    read_list_file(dir.file("worn.wav"), false, memory, 1, &notes, &refused);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(notes.done);
    EXPECT_EQ(free_log.live, 0);
}

// The processors it is given size the threads of the read and of the decoding, as in korvel's
// run: a recording of 32 MiB, read on one processor, takes no thread and asks for its two
// buffers alone; on four, its threads' blocks come after them (the read's piece states, then the
// decoder's segments). The report is the same.
TEST(ListRead, ThreadsForTheProcessorsGiven) {
    TempDir dir;
    write_file(dir.file("quiet.wav"), wav_bytes(1, 44100, 8, Bytes(size_t{32} << 20, 0x80)));
    const struct {
        unsigned processors;
        int calls;
    } cases[] = {{1, 2}, {4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.processors) + " processors");
        AllocationLog log;
        MemoryHooks memory;
        memory.allocate = failing_allocate;
        memory.release = counting_release;
        memory.user_data = &log;
        const FileReport file = read_list_file(dir.file("quiet.wav"), false, memory, c.processors);
        EXPECT_EQ(file.error, "Unable detect header flanks correctly!");
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_EQ(log.live, 0);
    }
}

// The heap refused at each block in turn that the reading of a recording asks of it while its
// data are held (its threads' records on four processors, the room for the places, the analysis
// and the times of its bytes): a thread refused is a thread fewer, with the same report; any
// other block refused is told as korvel tells buffers it cannot have, and the file's exit code is
// that of a file that cannot be read. Never an abort.
TEST(ListRead, HeapRefusedWhileTheDataAreHeld) {
    if (!heap_refusal_works()) GTEST_SKIP() << "the heap of this test program cannot be made to refuse a block";
    TempDir dir;
    // A damaged program among them, whose bytes' times are found again: 5 MiB of 8-bit mono.
    tapesynth::Options noisy;
    noisy.sample_rate = 22050;
    noisy.noise = 0.15;
    noisy.seed = 1;
    Bytes frames = tapesynth::synthesize_frames({framed(hello_basic()), framed(game_system())}, noisy);
    frames.resize(size_t{5} << 20, 0x80);
    write_file(dir.file("t.wav"), wav_bytes(1, 22050, 8, frames));
    std::string whole;
    std::vector<std::string> thread_fewer;
    int refusals = 0;
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE("block " + std::to_string(n) + " refused");
        HeapWindow window;
        window.refuse = n;
        MemoryHooks memory;
        memory.allocate = window_allocate;
        memory.release = window_release;
        memory.user_data = &window;
        const FileReport file = read_list_file(dir.file("t.wav"), true, memory, 4);
        refuse_heap_block(0);
        const bool refused = heap_block_refused();
        EXPECT_EQ(window.live, 0);
        const std::string report = text_report(file);
        if (!refused) {
            whole = report;
            EXPECT_EQ(file_exit_code(file), LIST_DAMAGED);
            break;
        }
        if (!file.error.empty()) {
            ++refusals;
            EXPECT_EQ(file.error, "Unable to allocate buffers (0x00a00000)");
            EXPECT_EQ(file_exit_code(file), LIST_UNREADABLE);
            EXPECT_TRUE(file.programs.empty());
        } else {
            thread_fewer.push_back(report);
        }
        ASSERT_LT(n, 100000) << "the heap is asked for blocks without end";
    }
    EXPECT_NE(whole.find("2 programs in "), std::string::npos) << whole;
    EXPECT_GT(refusals, 0);
    for (const std::string& report : thread_fewer) EXPECT_EQ(report, whole);
}

}  // namespace

namespace {

// What the stop hooks saw, and the piece at which a stop comes.
struct ListStops {
    std::string folder;
    std::string stop_in;  // the name of the file in whose write the stop comes
    int stop_at_piece = 0;
    int stop = 0;
    int pieces_of_it = 0;
    std::vector<std::string> events;
    bool temporary_seen = true;  // at every piece: the file's temporary, and not its name
};

void hold(void* data) { static_cast<ListStops*>(data)->events.push_back("hold"); }
int held(void* data) { return static_cast<ListStops*>(data)->stop; }
void release(void* data, bool reported) {
    static_cast<ListStops*>(data)->events.push_back(reported ? "release reported" : "release");
}
void piece(void* data, const char* path) {
    ListStops* s = static_cast<ListStops*>(data);
    const std::string full = path;
    const std::string name = full.substr(full.rfind('/') + 1);
    bool temporary = false;
    for (const std::string& n : names_in(s->folder)) temporary = temporary || n.rfind("." + name + ".korvel-", 0) == 0;
    s->temporary_seen = s->temporary_seen && temporary && !file_exists(full);
    if (name == s->stop_in && ++s->pieces_of_it == s->stop_at_piece) s->stop = SIGTERM;
}

// A stop while the files of --extract are written: the file being written is removed, those
// before it stay whole, none after it is begun, and the run returns with the stop held for the
// entry point to end the process once it has shown what was written.
TEST(ListExtractStops, HeldWhileTheFilesAreWritten) {
    struct Case {
        const char* stop_in;
        int stop_at_piece;  // 1: before its bytes, 2: before its flush
        std::vector<std::string> files;
        int code;
        std::vector<std::string> events;
    };
    const std::vector<std::string> all = {"tape-1-H.bas", "tape-1-H.cas", "tape-1-H.txt", "tape-2-GAME.cas",
                                          "tape-2-GAME.cmd"};
    const Case cases[] = {
        {"", 0, all, 0, {"hold", "release"}},
        {"tape-1-H.cas", 1, {}, 128 + SIGTERM, {"hold"}},
        {"tape-1-H.bas", 2, {"tape-1-H.cas"}, 128 + SIGTERM, {"hold"}},
        {"tape-2-GAME.cmd",
         2,
         {"tape-1-H.bas", "tape-1-H.cas", "tape-1-H.txt", "tape-2-GAME.cas"},
         128 + SIGTERM,
         {"hold"}},
    };
    const Bytes tape = tapesynth::synthesize_wav({framed(hello_basic()), framed(game_system())}, tapesynth::Options());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stop_in) + " " + std::to_string(c.stop_at_piece));
        TempDir dir;
        write_file(dir.file("tape.wav"), tape);
        ListStops stops;
        stops.folder = dir.file("out");
        stops.stop_in = c.stop_in;
        stops.stop_at_piece = c.stop_at_piece;
        ListPlatform platform;
        platform.hold_stops = hold;
        platform.held_stop = held;
        platform.release_stops = release;
        platform.writing_piece = piece;
        platform.stop_data = &stops;
        std::string out, err;
        EXPECT_EQ(run_list({"--extract", dir.file("out"), dir.file("tape.wav")}, &out, &err, platform), c.code);
        EXPECT_EQ(names_in(dir.file("out")), c.files);
        EXPECT_EQ(stops.events, c.events);
        EXPECT_TRUE(stops.temporary_seen);
        EXPECT_EQ(err, "");
        size_t lines = 0;
        for (const std::string& f : c.files) {
            EXPECT_NE(out.find("wrote " + dir.file("out/" + f) + " ("), std::string::npos) << f << out;
            ++lines;
        }
        EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), lines) << out;
    }
}

#ifndef _WIN32
// The program's own stop handlers, with a real SIGTERM raised while a file is written.
TEST(ListExtractStops, ARealSignalIsHeldUntilTheFileIsRemoved) {
    TempDir dir;
    write_file(dir.file("tape.wav"), tapesynth::synthesize_wav({framed(hello_basic())}, tapesynth::Options()));
    install_stop_handlers();
    ListPlatform platform;
    platform.hold_stops = hold_stops;
    platform.held_stop = held_stop;
    platform.release_stops = release_stops;
    platform.writing_piece = [](void*, const char* path) {
        if (std::string(path).find("-H.bas") != std::string::npos) raise(SIGTERM);
    };
    std::string out, err;
    const int code = run_list({"-x", dir.file("out"), dir.file("tape.wav")}, &out, &err, platform);
    const int stop = held_stop(nullptr);
    remove_stop_handlers();  // instead of the release that would end this process
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_EQ(stop, SIGTERM);
    EXPECT_EQ(out, "wrote " + dir.file("out/tape-1-H.cas") + " (program 1: BASIC H, a 1500-baud tape image)\n");
    EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"tape-1-H.cas"});
}
#endif

}  // namespace
