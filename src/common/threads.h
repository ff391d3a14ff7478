// The helper threads of the read and of the decoding: how many pay for a piece of work, starting
// them (fewer when the system refuses one, as neither needs them to get its result) and joining
// them, and the one way a thread waits for another's progress: a back-off where the wait is
// short and spinning pays, a condition variable behind it where the wait may be long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// The turns of a thread that waits a little for another to move on: the spin-wait hint for the
// first SPIN_TURNS, a few microseconds, then the processor given away at each turn (to the thread
// waited for, perhaps, when the two share it).
constexpr uint32_t SPIN_TURNS = 64;

struct Backoff {
    uint32_t turns = 0;
    void pause() {
        if (turns < SPIN_TURNS) {
            ++turns;
            spin_pause();
        } else {
            std::this_thread::yield();
        }
    }
};

// The turns of Backoff a thread that may wait long takes before it sleeps (Waiting).
constexpr uint32_t BRIEF_TURNS = 256;

// Where threads that may wait long for others wait: a waiter looks BRIEF_TURNS times (Backoff),
// then sleeps on a condition variable until a thread that made progress wakes it, so that a wait
// for a slow thread or input costs no processor time. Every change a waiter may wait for is made
// in an atomic and followed by wake(), which costs one atomic addition while nobody sleeps.
class Waiting {
public:
    Waiting() = default;
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // Returns once ready() (which reads atomics only) holds, looking `brief` turns before it
    // sleeps: fewer (SPIN_TURNS, which give no processor away) for a thread that waits for an
    // input, which comes no sooner for the turns.
    template <typename Ready>
    void wait_until(Ready ready, uint32_t brief = BRIEF_TURNS) {
        Backoff backoff;
        for (uint32_t turn = 0; turn < brief; ++turn) {
            if (ready()) return;
            backoff.pause();
        }
        std::unique_lock<std::mutex> hold(lock_);
        // Counted before ready() is looked at again, in one order with the count that wake()
        // takes after its change: either this look sees the change, or that wake() sees this
        // thread, and takes the lock only once it sleeps.
        sleepers_.fetch_add(1, std::memory_order_acq_rel);
        while (!ready()) woken_.wait(hold);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

    // After a change a waiter may wait for.
    void wake() {
        if (sleepers_.fetch_add(0, std::memory_order_acq_rel) == 0) return;
        { std::lock_guard<std::mutex> hold(lock_); }
        woken_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable woken_;
    std::atomic<int> sleepers_{0};
};

}  // namespace korvel
