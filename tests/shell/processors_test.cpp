// The processors both programs size their threads for: those of the process's affinity.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "shell/processors.h"

namespace {

#if defined(__linux__)
// Bound to one processor (as `taskset -c N` binds a program), and then to two if there are, the
// count follows; bound back, it is the count of the affinity the test began with.
TEST(Processors, TheAffinitysCount) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = -1, second = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
        if (!CPU_ISSET(cpu, &before)) continue;
        if (first < 0) first = cpu;
        else second = cpu;
    }
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(korvel::usable_processors(), 1u);
    if (second >= 0) {
        cpu_set_t two = one;
        CPU_SET(second, &two);
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        EXPECT_EQ(korvel::usable_processors(), 2u);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(korvel::usable_processors(), static_cast<unsigned>(CPU_COUNT(&before)));
}
#else
TEST(Processors, TheAffinitysCount) { GTEST_SKIP() << "the affinity is set here with Linux's sched_setaffinity"; }
#endif

}  // namespace
