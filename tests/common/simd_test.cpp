// The SIMD switch of the build reaches the code alike everywhere: with KORVEL_SIMD off no SSE2
// code is compiled, in the core or in the inline code of its headers as any user of them
// compiles it (the definition is public), and with it on the SSE2 code is compiled wherever the
// target has SSE2. A switch that reached the tests and not the core, or the core and not the
// tests, would leave the two compiling the headers' kernels differently.
#include "common/simd.h"

#include <gtest/gtest.h>

namespace {

TEST(SimdSwitch, TheCoreAndItsUsersCompileTheBuildsChoice) {
    const bool asked = KORVEL_TEST_SIMD_OPTION;
#if defined(__SSE2__)
    const bool target_has_sse2 = true;
#else
    const bool target_has_sse2 = false;
#endif
    EXPECT_EQ(korvel::core_uses_sse2(), asked && target_has_sse2) << "the core";
    EXPECT_EQ(KORVEL_USE_SSE2 == 1, korvel::core_uses_sse2()) << "the core's headers, as a user compiles them";
}

}  // namespace
