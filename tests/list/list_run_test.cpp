// korvel-list's reading of a file: a recording goes through the recording stage with the
// program's memory hooks, and ends in korvel's words when it cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "list/list_run.h"
#include "analysis/analysis_support.h"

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

}  // namespace
