/*
 * Builds two programs in one caller-owned buffer and checks length and bytes where the second
 * header meets the first's data.
 */
#include "decoder/cas_image.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace {

TEST(CasImage, ProgramsFollowEachOtherWithNothingBetween) {
    unsigned char storage[600];
    CasImage image;
    image.storage = storage;
    begin_program(&image);
    append_byte(&image, 0x01);
    append_byte(&image, 0x02);
    append_byte(&image, 0x03);
    begin_program(&image);
    // Each header is 256 bytes of 0x55 and one 0x7F: 257 + 3 + 257 = 517.
    ASSERT_EQ(image.length, 517u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(storage[i], 0x55) << i;
    EXPECT_EQ(storage[256], 0x7F);
    EXPECT_EQ(storage[257], 0x01);
    EXPECT_EQ(storage[259], 0x03);
    for (int i = 260; i < 516; ++i) ASSERT_EQ(storage[i], 0x55) << i;
    EXPECT_EQ(storage[516], 0x7F);
}

}  // namespace
