// The SIMD switch of the build reaches the code: with KORVEL_SIMD off no SSE2 code is compiled,
// here or in the core (the definition is public, so the inline code of the headers is the same
// in both), and with it on the SSE2 code is compiled wherever the target has SSE2.
#include "common/simd.h"

#include <gtest/gtest.h>

namespace {

TEST(SimdSwitch, FollowsTheBuildOption) {
#if KORVEL_TEST_SIMD_OPTION && defined(__SSE2__)
    EXPECT_EQ(KORVEL_USE_SSE2, 1);
#else
    EXPECT_EQ(KORVEL_USE_SSE2, 0);
#endif
}

}  // namespace
