// The level byte of the debug trace: level_byte against its formula, and the division-free
// scaled_level_byte against level_byte.
#include "decoder/level_scale.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvel;

namespace {

TEST(LevelByte, ScalesTheRangeToOneByte) {
    const struct {
        int min, max, level, byte;
    } cases[] = {
        {-100, 100, -100, 0},       {-100, 100, 0, 128},         {-100, 100, 99, 254},    {-100, 100, 100, 255},
        {-128, 127, -128, 0},       {-128, 127, 0, 128},         {-128, 127, 126, 254},   {-128, 127, 127, 255},
        {-32768, 32767, -32768, 0}, {-32768, 32767, 32766, 255}, {-32768, 32767, 0, 128}, {5, 5, 5, 0x80},
        {-3, -1, -2, 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(level_byte(static_cast<int16_t>(c.level), static_cast<int16_t>(c.min), static_cast<int16_t>(c.max)),
                  c.byte)
            << c.min << ".." << c.max << " level " << c.level;
    }
}

TEST(LevelByte, MatchesTheFloatingPointFormulaEverywhere) {
    for (int span : {1, 2, 3, 255, 1000, 65535}) {
        const int min = -32768 + (span == 65535 ? 0 : 1000);
        const int max = min + span;
        for (int level = min; level <= max; level += (span > 1000 ? 7 : 1)) {
            const double exact = 256.0 * (level - min) / static_cast<double>(max - min);
            const int expected = static_cast<int>(exact) > 255 ? 255 : static_cast<int>(exact);
            ASSERT_EQ(level_byte(static_cast<int16_t>(level), static_cast<int16_t>(min), static_cast<int16_t>(max)),
                      expected)
                << span << " " << level;
        }
    }
}

// The level byte without a division: equal to level_byte for every span and level a recording
// can have. Both depend on level - min_level and the span alone, and both never fall as the
// level rises; so where they agree on the first and the last level of every byte value's run,
// they agree on every level between.
TEST(LevelScale, EqualsTheDivisionOnEveryRunBoundOfEverySpan) {
    for (int span = 1; span <= 65535; ++span) {
        const int16_t min = -32768;
        const int16_t max = static_cast<int16_t>(min + span);
        const LevelScale scale = make_level_scale(min, max);
        for (int value = 0; value < 256; ++value) {
            const int first = (value * span + 255) / 256;  // ceil(value * span / 256)
            const int last = value == 255 ? span : ((value + 1) * span + 255) / 256 - 1;
            if (first > last) continue;  // no level has this byte
            for (int x : {first, last}) {
                const int16_t level = static_cast<int16_t>(min + x);
                ASSERT_EQ(scaled_level_byte(scale, level), level_byte(level, min, max)) << span << " " << x;
                ASSERT_EQ(level_byte(level, min, max), value) << span << " " << x;
            }
        }
    }
}

TEST(LevelScale, EqualsTheDivisionOnEveryLevel) {
    std::vector<int> spans;
    for (int span = 1; span <= 1100; ++span) spans.push_back(span);
    for (int span : {4095, 4096, 4097, 30001, 32767, 32768, 40000, 65000, 65533, 65534, 65535}) spans.push_back(span);
    for (int span : spans) {
        for (int min : {-32768, 32767 - span, -span / 2}) {
            const int16_t lo = static_cast<int16_t>(min);
            const int16_t hi = static_cast<int16_t>(min + span);
            const LevelScale scale = make_level_scale(lo, hi);
            for (int level = min; level <= min + span; ++level) {
                ASSERT_EQ(scaled_level_byte(scale, static_cast<int16_t>(level)),
                          level_byte(static_cast<int16_t>(level), lo, hi))
                    << min << ".." << min + span << " level " << level;
            }
        }
    }
    // Every level the same: 0x80.
    EXPECT_EQ(scaled_level_byte(make_level_scale(5, 5), 5), 0x80);
}

}  // namespace
