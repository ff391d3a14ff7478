/*
 * Checks the debug recording byte for byte: levels and data bytes are traced into a
 * caller-supplied buffer, written out as a two-channel 8-bit WAV, then compared with a hand-built
 * file and read back through the input reader. Two smaller tests cover an output path that cannot
 * be created and the largest frame count that the 32-bit sizes can hold.
 */
#include "output/debug_wav.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "input/wav_reader.h"
#include "shell/output_file.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(DebugWav, HeaderThenTrace) {
    TempDir dir;
    // Each traced frame takes two bytes, level then data byte, so three frames fill this exactly.
    unsigned char bytes[6];
    DebugTrace trace;
    trace.bytes = bytes;
    trace.min_level = -100;
    trace.max_level = 100;
    trace_frame(&trace, -100, 0x80);
    trace_frame(&trace, 0, 0xA5);
    trace_frame(&trace, 100, 0x0B);
    EXPECT_EQ(trace.entries, 3u);
    const std::string path = dir.file("debug.wav");
    // Longer earlier contents show that nothing old remains behind the 52 new bytes.
    write_file(path, Bytes(1000, 1));
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_debug_wav(trace, 3, 48000, out));
    fclose(out);
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), 46u + 6);
    Bytes expected;
    append_text(&expected, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 52 - 8 = 44.
    append_le32(&expected, 38 + 6);
    append_text(&expected, "WAVE");
    append_text(&expected, "fmt ");
    append_le32(&expected, 18);
    append_le16(&expected, 1);
    append_le16(&expected, 2);
    append_le32(&expected, 48000);
    append_le32(&expected, 96000);
    append_le16(&expected, 2);
    append_le16(&expected, 8);
    append_le16(&expected, 0);
    append_text(&expected, "data");
    append_le32(&expected, 6);
    // Levels are scaled from min_level..max_level to 0..255: -100 gives 0, 0 gives 128 and 100
    // gives 255.
    for (uint8_t b : {0, 0x80, 128, 0xA5, 255, 0x0B}) expected.push_back(b);
    EXPECT_EQ(file, expected);

    // The program's own reader takes it as a proper recording.
    MemoryBytes memory;
    WaveFormat format;
    uint32_t data_size = 0;
    ASSERT_EQ(read_wav_header(source_of(file, &memory), &format, &data_size), WAV_OK);
    EXPECT_EQ(data_size, 6u);
    EXPECT_EQ(format.channels, 2);
}

TEST(DebugWav, UncreatableFileIsSkipped) {
    TempDir dir;
    OutputFile output;
    // Missing parent folders make the open fail and are not created.
    EXPECT_FALSE(open_output(dir.file("no/such/debug.wav"), &output));
    EXPECT_FALSE(file_exists(dir.file("no")));
}

// The RIFF size 38 + 2 * frames must not wrap: the last trace that fits and the first that does not.
TEST(DebugWav, FitsTheSizesOfARiffFile) {
    // In 32 bits the last two would wrap to small sizes, 38 and 36, and seem to fit.
    const struct {
        uint32_t frames;
        bool fits;
    } cases[] = {
        {0, true},
        {0x7FFFFFEBu, true},   // 38 + 2 * frames = 0xFFFFFFFC
        {0x7FFFFFECu, true},   // 0xFFFFFFFE
        {0x7FFFFFEDu, false},  // 0x100000000
        {0x80000000u, false},
        {0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_wav_fits(c.frames), c.fits) << c.frames;
    }
}

}  // namespace
