/*
 * Checks the scaling of a sample level to one byte and the two-channel WAV file that a debug trace
 * is written to. Each traced frame adds two bytes to a buffer the caller owns: the level scaled
 * between the trace's minimum and maximum, then a byte stored as given. The range and the buffer
 * must therefore be set before the first frame is traced.
 */
#include "output/debug_trace.h"

#include <gtest/gtest.h>

#include "input/wav_reader.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(LevelByte, ScalesTheRangeToOneByte) {
    // The result is 256 * (level - min) / (max - min), rounded down and capped at 255: in
    // -100..100, level 99 gives 254.72, so 254, and level 100 gives 256, so 255. An empty range
    // has nothing to divide by and yields the middle, 0x80.
    const struct {
        int min, max, level, byte;
    } cases[] = {
        {-100, 100, -100, 0}, {-100, 100, 0, 128},  {-100, 100, 99, 254},  {-100, 100, 100, 255},
        {-128, 127, -128, 0}, {-128, 127, 0, 128},  {-128, 127, 126, 254}, {-128, 127, 127, 255},
        {-32768, 32767, -32768, 0}, {-32768, 32767, 32766, 255}, {-32768, 32767, 0, 128},
        {5, 5, 5, 0x80},      {-3, -1, -2, 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(level_byte(static_cast<int16_t>(c.level), static_cast<int16_t>(c.min), static_cast<int16_t>(c.max)),
                  c.byte)
            << c.min << ".." << c.max << " level " << c.level;
    }
}

TEST(LevelByte, MatchesTheFloatingPointFormulaEverywhere) {
    for (int span : {1, 2, 3, 255, 1000, 65535}) {
        // A span of 65535 fits in 16 bits only when it starts at -32768.
        const int min = -32768 + (span == 65535 ? 0 : 1000);
        const int max = min + span;
        // Steps of 7 cut the widest span to 9363 levels; the others are tried level by level.
        for (int level = min; level <= max; level += (span > 1000 ? 7 : 1)) {
            const double exact = 256.0 * (level - min) / static_cast<double>(max - min);
            const int expected = static_cast<int>(exact) > 255 ? 255 : static_cast<int>(exact);
            ASSERT_EQ(level_byte(static_cast<int16_t>(level), static_cast<int16_t>(min), static_cast<int16_t>(max)),
                      expected)
                << span << " " << level;
        }
    }
}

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
    // A longer file is already there; the size check below fails if any of its tail survives.
    write_file(path, Bytes(1000, 1));
    ASSERT_TRUE(write_debug_wav(trace, 3, 48000, path));
    const Bytes file = read_file(path);
    // 12 bytes of RIFF header, 26 of format chunk and 8 of data header come before the samples.
    ASSERT_EQ(file.size(), 46u + 6);
    Bytes expected;
    append_text(&expected, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 52 - 8 = 44.
    append_le32(&expected, 38 + 6);
    append_text(&expected, "WAVE");
    append_text(&expected, "fmt ");
    // 18 rather than 16, because the chunk ends with a two-byte extension size, the zero below.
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
    // The parent folder does not exist, so the file cannot be opened.
    EXPECT_FALSE(write_debug_wav(trace, 0, 44100, dir.file("no/such/debug.wav")));
}

}  // namespace
