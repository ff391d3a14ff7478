#include "common/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvel;

namespace {

// One thread per share of the work, at most `most`, and fewer than the processors; a system that
// does not say how many it has (0 after asking) leaves the count to the work.
TEST(ThreadsFor, TheWorkThenTheCapThenTheProcessors) {
    const struct {
        uint64_t work, per_thread;
        int most;
        unsigned processors;
        int threads;
    } cases[] = {
        {0, 10, 3, 8, 0},    {9, 10, 3, 8, 0},    {10, 10, 3, 8, 1},
        {39, 10, 3, 8, 3},   {1000, 10, 3, 8, 3}, {1000, 10, 3, 1, 0},
        {1000, 10, 3, 2, 1}, {1000, 10, 8, 5, 4}, {uint64_t{1} << 40, 1, 8, 64, 8},
        {1000, 0, 3, 8, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(threads_for(c.work, c.per_thread, c.most, c.processors), c.threads)
            << c.work << "/" << c.per_thread << " most " << c.most << " on " << c.processors;
    }
    // 0 processors: as many as the system says it has.
    const unsigned system = std::thread::hardware_concurrency();
    for (const auto& c : cases) {
        EXPECT_EQ(threads_for(c.work, c.per_thread, c.most, 0), threads_for(c.work, c.per_thread, c.most, system))
            << c.work << "/" << c.per_thread << " most " << c.most << " on the system's " << system;
    }
}

void count_run(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

// A group runs each of its threads once, never more than it holds, and is empty once joined (also
// when it goes out of scope unjoined).
TEST(ThreadGroup, StartsUpToItsRoomAndJoinsAll) {
    for (int asked : {0, 1, 3, GROUP_THREADS, GROUP_THREADS + 5}) {
        std::atomic<int> runs{0};
        {
            ThreadGroup group;
            const int started = start_threads(&group, asked, count_run, &runs);
            EXPECT_EQ(started, asked < GROUP_THREADS ? asked : GROUP_THREADS) << asked;
            if (asked != 3) {
                join_threads(&group);
                EXPECT_EQ(group.started, 0);
                EXPECT_EQ(runs.load(), started) << asked;
                EXPECT_EQ(start_threads(&group, 1, count_run, &runs), 1) << "a joined group starts again";
            }
        }
        const int expected = (asked < GROUP_THREADS ? asked : GROUP_THREADS) + (asked != 3 ? 1 : 0);
        EXPECT_EQ(runs.load(), expected) << asked << ": every thread ran by the group's end";
    }
}

}  // namespace
