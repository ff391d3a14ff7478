// The helper threads of the read and of the decoding: how many pay for a piece of work, starting
// them (fewer when the system refuses one, as neither needs them to get its result) and joining
// them, and the pause of a thread that spins on another's progress.
#pragma once

#include <cstdint>
#include <thread>

#include "simd.h"

namespace korvel {

// The most threads one group holds. The read's helpers go up to 8, the decoder's workers to 3.
constexpr int GROUP_THREADS = 8;

// The threads that pay for `work` units when each is worth one thread per `work_per_thread`, on
// `processors` processors (0: as many as the system says it has): at most `most`, and fewer than
// the processors, as the calling thread keeps one for itself.
int threads_for(uint64_t work, uint64_t work_per_thread, int most, unsigned processors);

// Threads started together, each running body(arg), and joined together: by join_threads, or at
// the latest when the group goes out of scope.
struct ThreadGroup {
    std::thread threads[GROUP_THREADS];
    int started = 0;

    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup();
};

// Starts up to n more threads of the group (GROUP_THREADS in all at most) running body(arg),
// fewer when the system refuses one; returns how many the group runs in all.
int start_threads(ThreadGroup* group, int n, void (*body)(void*), void* arg);

// Waits for every thread of the group; the group is then empty.
void join_threads(ThreadGroup* group);

// One turn of a thread that waits for another to move on: the processor's spin-wait hint, which
// lets its other hardware thread run and saves power (about 10 to 150 cycles, by processor), or a
// compiler barrier where there is none.
inline void spin_pause() {
#if KORVEL_USE_SSE2
    _mm_pause();
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__aarch64__) || defined(__arm__))
    __asm__ __volatile__("yield");
#elif defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" ::: "memory");
#endif
}

}  // namespace korvel
