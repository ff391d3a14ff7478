// The pipeline over inputs that are no files: where each reading ends, what it leaves open and
// held for each program's way of asking (korvel's run holds the input and the buffers; korvel-list
// has them let go), a tape image told from a recording by its first bytes, and a read that fails.
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis_support.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// An input in memory, reached through the pipeline's hooks as a file is.
struct MemoryInput {
    Bytes bytes;
    bool exists = true;
    bool read_fails = false;  // the platform says the read failed, after the bytes
    MemoryBytes memory;
    bool open = false;
    int opened = 0;
};

bool open_memory(void* user_data, const std::string&, ByteSource* source) {
    MemoryInput* in = static_cast<MemoryInput*>(user_data);
    if (!in->exists) return false;
    in->memory = MemoryBytes();
    in->memory.bytes = in->bytes.data();
    in->memory.size = in->bytes.size();
    *source = memory_source(&in->memory);
    in->open = true;
    ++in->opened;
    return true;
}

bool memory_failed(void* user_data) { return static_cast<MemoryInput*>(user_data)->read_fails; }

void close_memory(void* user_data) { static_cast<MemoryInput*>(user_data)->open = false; }

InputHooks memory_input(MemoryInput* in) {
    InputHooks hooks;
    hooks.open = open_memory;
    hooks.failed = memory_failed;
    hooks.close = close_memory;
    hooks.user_data = in;
    return hooks;
}

// A tape image of one BASIC program, aligned after its sync byte.
Bytes one_program_image() {
    Bytes image = cas_leader();
    const Bytes program = hello_basic();
    image.insert(image.end(), program.begin(), program.end());
    return image;
}

Bytes two_programs() {
    return tapesynth::synthesize_wav({framed(hello_basic()), framed(game_system())}, tapesynth::Options());
}

// Every end, for korvel's way (hold) and korvel-list's: the input is closed and every buffer given
// back at once, but for korvel's analysed tape and its tape without a leader, which keep both
// until the tape goes.
TEST(ReadTape, WhereItEndsAndWhatItLeavesHeld) {
    const Bytes image = one_program_image();
    const struct {
        const char* what;
        Bytes bytes;
        bool exists;
        bool images_too;
        TapeEnd end;
        bool is_wav;
        size_t programs;
    } cases[] = {
        {"missing", {}, false, false, TAPE_NOT_OPENED, true, 0},
        {"text", Bytes(100, 'x'), true, false, TAPE_NOT_WAV, true, 0},
        {"long fmt", wav_with_fmt(Bytes(40, 1), Bytes(4, 0)), true, false, TAPE_FMT_TOO_LONG, true, 0},
        {"quiet", wav_bytes(2, 44100, 16, Bytes(1000, 0)), true, false, TAPE_NO_LEADER, true, 0},
        {"tape", two_programs(), true, false, TAPE_ANALYSED, true, 2},
        {"tape, images too", two_programs(), true, true, TAPE_ANALYSED, true, 2},
        {"image", image, true, true, TAPE_ANALYSED, false, 1},
        {"image taken for a recording", image, true, false, TAPE_NOT_WAV, true, 0},
    };
    for (const auto& c : cases) {
        for (bool hold : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (hold ? ", held" : ""));
            MemoryInput in;
            in.bytes = c.bytes;
            in.exists = c.exists;
            CountedBlocks blocks;
            {
                Tape tape(counted_hooks(&blocks));
                TapeRequest request;
                request.path = "in.wav";
                request.input = memory_input(&in);
                request.images_too = c.images_too;
                request.hold = hold;
                EXPECT_EQ(read_tape(request, &tape), c.end);
                EXPECT_EQ(tape.report.is_wav, c.is_wav);
                EXPECT_EQ(tape.report.programs.size(), c.programs);
                const bool kept = hold && (c.end == TAPE_ANALYSED || c.end == TAPE_NO_LEADER) && c.is_wav;
                EXPECT_EQ(in.open, kept) << "the input";
                EXPECT_EQ(blocks.live > 0, kept) << "the buffers";
                if (kept && c.end == TAPE_ANALYSED) {
                    // The image's storage holds the image as analysed, for korvel to write.
                    ASSERT_EQ(tape.image.length, tape.report.image.size());
                    EXPECT_EQ(Bytes(tape.image.storage, tape.image.storage + tape.image.length), tape.report.image);
                }
            }
            EXPECT_FALSE(in.open) << "closed once the tape goes";
            EXPECT_EQ(blocks.live, 0) << "every buffer given back once the tape goes";
            EXPECT_EQ(in.opened, c.exists ? 1 : 0);
        }
    }
}

// A tape image whose read fails part way is not analysed from what came: the input is closed and
// the reading ends as one that failed.
TEST(ReadTape, AnImageWhoseReadFails) {
    MemoryInput in;
    in.bytes = one_program_image();
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the read fails" : "the read ends");
        in.read_fails = fails;
        Tape tape{MemoryHooks()};
        TapeRequest request;
        request.path = "tape.cas";
        request.input = memory_input(&in);
        request.images_too = true;
        EXPECT_EQ(read_tape(request, &tape), fails ? TAPE_NOT_READ : TAPE_ANALYSED);
        EXPECT_EQ(tape.report.programs.size(), fails ? 0u : 1u);
        EXPECT_FALSE(in.open);
    }
}

// A recording is one by its first four bytes or by its name, whatever its bytes: a .wav name that
// holds a tape image is read as a recording (and is none).
TEST(ReadTape, ARecordingByItsNameOrItsFirstBytes) {
    const Bytes image = one_program_image();
    const struct {
        Bytes bytes;
        bool wav_name;
        TapeEnd end;
        bool is_wav;
    } cases[] = {
        {two_programs(), false, TAPE_ANALYSED, true},
        {two_programs(), true, TAPE_ANALYSED, true},
        {image, false, TAPE_ANALYSED, false},
        {image, true, TAPE_NOT_WAV, true},
        {Bytes{'R', 'I', 'F'}, false, TAPE_ANALYSED, false},
        {Bytes{'R', 'I', 'F', 'F'}, false, TAPE_NOT_WAV, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes" + (c.wav_name ? ", named .wav" : ""));
        MemoryInput in;
        in.bytes = c.bytes;
        Tape tape{MemoryHooks()};
        TapeRequest request;
        request.path = c.wav_name ? "t.wav" : "t.cas";
        request.input = memory_input(&in);
        request.images_too = true;
        request.wav_name = c.wav_name;
        EXPECT_EQ(read_tape(request, &tape), c.end);
        EXPECT_EQ(tape.report.is_wav, c.is_wav);
        if (c.end == TAPE_ANALYSED && !c.is_wav) {
            EXPECT_EQ(tape.report.image, c.bytes);
        }
    }
}

}  // namespace
