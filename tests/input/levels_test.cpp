/*
 * Checks how raw 8-bit and 16-bit sample bytes become signed levels, and what is measured from
 * them. A FrameLayout built from channels and bits decides how many bytes a frame takes;
 * read_level steps a cursor through the frames, while scan_levels looks at the single samples for
 * their range and the trigger level. count_frames and load_data supply what a scan needs: the
 * number of frames and a completely filled buffer.
 */
#include "input/levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

std::vector<int16_t> all_levels(const Bytes& data, const FrameLayout& layout, uint32_t frames) {
    std::vector<int16_t> out;
    size_t cursor = 0;
    for (uint32_t i = 0; i < frames; ++i) out.push_back(read_level(data.data(), layout, &cursor));
    // The cursor must advance by exactly one frame per call, also when two samples are folded into
    // one level.
    EXPECT_EQ(cursor, frames * frame_bytes(layout));
    return out;
}

Bytes le16s(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) append_le16(&b, static_cast<uint16_t>(static_cast<int16_t>(v)));
    return b;
}

TEST(ReadLevel, Encodings) {
    // Eight-bit samples are unsigned around 128, so 0x7F is 127 - 128 = -1; 16-bit ones are signed
    // with the low byte first, so 00 80 is -32768.
    EXPECT_EQ(all_levels({0x00, 0x80, 0xFF, 0x7F}, layout_of(1, 8), 4), (std::vector<int16_t>{-128, 0, 127, -1}));
    EXPECT_EQ(all_levels({0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12}, layout_of(1, 16), 3),
              (std::vector<int16_t>{-32768, 32767, 0x1234}));
}

// Two thresholds decide: more than 8 bits means two bytes per sample, more than one channel means
// two samples per frame. So 4 channels at 24 bits take 2 * 2 = 4 bytes, not 12.
TEST(ReadLevel, BitsAndChannelsChooseTheLayout) {
    const struct {
        uint16_t channels, bits;
        uint32_t bytes;
    } cases[] = {{0, 8, 1},  {1, 0, 1}, {1, 4, 1}, {1, 8, 1},  {1, 9, 2},  {1, 24, 2},
                 {1, 32, 2}, {2, 8, 2}, {4, 8, 2}, {2, 16, 4}, {4, 24, 4}, {0, 16, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(frame_bytes(layout_of(c.channels, c.bits)), c.bytes) << c.channels << "/" << c.bits;
}

// The first sample picks the side, with 0 counted as positive; the second replaces it only when it
// lies farther out on that side. 100 with -300 stays 100, but -100 with -300 becomes -300.
TEST(ReadLevel, TwoSamplesKeepTheFirstSideAndGoFarthestOut) {
    const struct {
        int a, b, level;
    } cases[] = {{100, 200, 200},  {100, -300, 100},   {0, -5, 0},   {0, 5, 5},
                 {-100, 50, -100}, {-100, -300, -300}, {-1, -1, -1}, {32767, -32768, 32767}};
    for (const auto& c : cases) {
        const Bytes data = le16s({c.a, c.b});
        EXPECT_EQ(all_levels(data, layout_of(2, 16), 1)[0], c.level) << c.a << "," << c.b;
        // Pairs that fit in 8 bits are repeated in that encoding, where 128 stands for level 0.
        if (c.a >= -128 && c.a <= 127 && c.b >= -128 && c.b <= 127) {
            const Bytes eight = {static_cast<uint8_t>(c.a + 128), static_cast<uint8_t>(c.b + 128)};
            EXPECT_EQ(all_levels(eight, layout_of(2, 8), 1)[0], c.level) << c.a << "," << c.b;
        }
    }
}

TEST(ScanLevels, UsesEverySingleSample) {
    // The second channel alone holds the extremes; the combined levels never reach them.
    const Bytes data = le16s({10, 900, -10, -700, 5, 5});
    const LevelScan scan = scan_levels(data.data(), 3, layout_of(2, 16));
    EXPECT_EQ(scan.range.min_level, -700);
    EXPECT_EQ(scan.range.max_level, 900);
    EXPECT_EQ(scan.trigger_level, 90);
    // Only frame_count frames are looked at.
    const LevelScan first = scan_levels(data.data(), 1, layout_of(2, 16));
    EXPECT_EQ(first.range.min_level, 10);
    EXPECT_EQ(first.range.max_level, 900);
}

// -15 / 10 must give -1 and -5 / 10 must give 0; rounding down would give -2 and -1.
TEST(ScanLevels, TriggerLevelTruncatesTowardZero) {
    const struct {
        int max, trigger;
    } cases[] = {{1234, 123}, {9, 0}, {-5, 0}, {-15, -1}, {-32768, -3276}, {32767, 3276}};
    for (const auto& c : cases) {
        const Bytes data = le16s({c.max, c.max});
        const LevelScan scan = scan_levels(data.data(), 2, layout_of(1, 16));
        EXPECT_EQ(scan.range.max_level, c.max);
        EXPECT_EQ(scan.range.min_level, c.max);  // all equal: min equals max
        EXPECT_EQ(scan.trigger_level, c.trigger) << c.max;
    }
}

// An empty scan returns an inverted range, minimum above maximum, which no measured sample can
// produce. The trigger level still follows from the start maximum: -32768 / 10 = -3276.
TEST(ScanLevels, NoFramesGiveTheStartValues) {
    const LevelScan scan = scan_levels(nullptr, 0, layout_of(1, 8));
    EXPECT_EQ(scan.range.min_level, 32767);
    EXPECT_EQ(scan.range.max_level, -32768);
    EXPECT_EQ(scan.trigger_level, -3276);
}

// The divisor is the larger of block_align and the bytes a frame takes: 1000 / max(1, 4) = 250,
// but 1000 / max(8, 4) = 125. This also covers a block_align of 0, and a partial last frame is
// dropped.
TEST(CountFrames, BlockAlignOrTheBytesAFrameTakes) {
    const struct {
        uint32_t data_size;
        uint16_t block_align, channels, bits;
        uint32_t frames;
    } cases[] = {
        {1000, 4, 2, 16, 250}, {1001, 2, 1, 16, 500}, {1000, 0, 1, 8, 1000},
        {1000, 0, 2, 16, 250}, {1000, 1, 2, 16, 250}, {1000, 8, 4, 16, 125},
        {3, 4, 2, 16, 0},      {0, 1, 1, 8, 0},       {0xFFFFFFFF, 0, 1, 8, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_frames(c.data_size, c.block_align, layout_of(c.channels, c.bits)), c.frames)
            << c.data_size << "/" << c.block_align;
    }
}

TEST(LoadData, MissingBytesAreSilence) {
    const Bytes held = {0x10, 0x20, 0x30};
    for (uint16_t bits : {8, 16}) {
        MemoryBytes memory;
        unsigned char data[8];
        const FrameLayout layout = layout_of(1, bits);
        EXPECT_EQ(load_data(source_of(held, &memory), data, sizeof data, layout), 3u);
        // The cut falls inside a 16-bit sample: its delivered low byte 0x30 stays and gets a zero
        // high byte.
        const unsigned char fill = bits == 8 ? 0x80 : 0x00;
        EXPECT_EQ(Bytes(data, data + 8), (Bytes{0x10, 0x20, 0x30, fill, fill, fill, fill, fill}));
    }
}

// The level scan (SSE2 or not) against a plain loop over every sample.
TEST(ScanLevels, EveryLayoutAgainstAPlainLoop) {
    Random r(7);
    for (unsigned bits : {8u, 16u}) {
        for (unsigned channels : {1u, 2u}) {
            FrameLayout layout;
            layout.wide = bits > 8;
            layout.two_samples = channels > 1;
            // Counts on both sides of 16 and its multiples leave samples over after whole 16-byte
            // SSE2 registers; 0 and 1 fill none.
            for (size_t frames : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 1001u, 4099u}) {
                for (int spread : {1, 100, 40000}) {
                    Bytes data;
                    for (size_t i = 0; i < frames * frame_bytes(layout); ++i)
                        data.push_back(static_cast<uint8_t>(r.next()));
                    if (spread < 40000) {  // samples near zero, the extremes anywhere
                        for (size_t i = 0; i < data.size(); i += bits / 8) {
                            const int v = r.between(-spread, spread);
                            if (bits == 8) data[i] = static_cast<uint8_t>(std::min(127, std::max(-128, v)) + 128);
                            else {
                                data[i] = static_cast<uint8_t>(v);
                                data[i + 1] = static_cast<uint8_t>(v >> 8);
                            }
                        }
                    }
                    // These are the scan's own start values, so zero frames compare equal as well.
                    int low = 32767, high = -32768;
                    for (size_t i = 0; i < data.size(); i += bits / 8) {
                        const int s = read_sample(&data[i], bits > 8);
                        low = std::min(low, s);
                        high = std::max(high, s);
                    }
                    const LevelScan scan = scan_levels(data.data(), static_cast<uint32_t>(frames), layout);
                    EXPECT_EQ(scan.range.min_level, low) << bits << "/" << channels << " " << frames;
                    EXPECT_EQ(scan.range.max_level, high) << bits << "/" << channels << " " << frames;
                    EXPECT_EQ(scan.trigger_level, high / 10);
                }
            }
        }
    }
}

}  // namespace
