// The heap made to refuse a block on demand, for the tests of a run that runs out of it: the test
// programs that link heap_refusal.cpp have operator new replaced, and once told to, it refuses
// one block as the library's does when the system has no more (std::bad_alloc). Not on Windows,
// where the tests that use it are skipped.
#pragma once

#include <cstddef>

namespace korvel_test {

// Whether this test program's heap can be made to refuse a block.
bool heap_refusal_works();

// From now on the n-th block asked of the heap (1: the next one) is refused, by any thread; 0:
// none is.
void refuse_heap_block(long n);

// Whether a block was refused since refuse_heap_block was last told to refuse one.
bool heap_block_refused();

// Memory hooks (window_allocate, window_release, with the window as their user data) for the
// buffers of a run or a reading: once its last buffer is obtained (`last`: the second, or the
// third with the trace), the heap refuses its `refuse`-th block after it; no block once the data
// buffer, the first, is given back.
struct HeapWindow {
    int last = 2;
    long refuse = 0;
    void* data = nullptr;  // the first block
    int asked = 0;
    int live = 0;
};
void* window_allocate(void* user_data, size_t size);
void window_release(void* user_data, void* block);

}  // namespace korvel_test
