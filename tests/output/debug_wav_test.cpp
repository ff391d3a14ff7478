#include "output/debug_wav.h"

#include <gtest/gtest.h>

#include "input/wav_reader.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(DebugWav, HeaderThenTrace) {
    TempDir dir;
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
    write_file(path, Bytes(1000, 1));
    ASSERT_TRUE(write_debug_wav(trace, 3, 48000, path));
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), 46u + 6);
    Bytes expected;
    append_text(&expected, "RIFF");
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
    DebugTrace trace;
    EXPECT_FALSE(write_debug_wav(trace, 0, 44100, dir.file("no/such/debug.wav")));
}

}  // namespace
