// The level byte of the debug trace: level_byte against its formula.
#include "decoder/level_scale.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace {

TEST(LevelByte, ScalesTheRangeToOneByte) {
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

}  // namespace
