#include "threads.h"

#include <new>
#include <system_error>

namespace korvel {

int threads_for(uint64_t work, uint64_t work_per_thread, int most, unsigned processors) {
    if (processors == 0) processors = std::thread::hardware_concurrency();
    const uint64_t paid = work_per_thread > 0 ? work / work_per_thread : 0;
    int threads = paid < static_cast<uint64_t>(most) ? static_cast<int>(paid) : most;
    // A system that does not say how many processors it has leaves the threads to the work.
    if (processors >= 1 && threads > static_cast<int>(processors) - 1) threads = static_cast<int>(processors) - 1;
    return threads < 0 ? 0 : threads;
}

ThreadGroup::~ThreadGroup() { join_threads(this); }

int start_threads(ThreadGroup* group, int n, void (*body)(void*), void* arg) {
    for (int i = 0; i < n && group->started < GROUP_THREADS; ++i) {
        try {
            group->threads[group->started] = std::thread(body, arg);
        } catch (const std::system_error&) {
            break;  // fewer threads, or none
        } catch (const std::bad_alloc&) {
            break;  // the thread's own record from the heap: the same
        }
        ++group->started;
    }
    return group->started;
}

void join_threads(ThreadGroup* group) {
    for (int i = 0; i < group->started; ++i) group->threads[i].join();
    group->started = 0;
}

}  // namespace korvel
