#include "heap_refusal.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> blocks_to_refusal{0};
std::atomic<bool> refused{false};

#ifndef _WIN32
// A block of the heap, or null where it is refused.
void* heap_block_or_null(size_t size) {
    if (blocks_to_refusal.load(std::memory_order_relaxed) > 0 && blocks_to_refusal.fetch_sub(1) == 1) {
        refused.store(true);
        return nullptr;
    }
    return malloc(size ? size : 1);
}

void* heap_block(size_t size) {
    void* block = heap_block_or_null(size);
    if (!block) throw std::bad_alloc();
    return block;
}
#endif

}  // namespace

#ifndef _WIN32
// The replaceable operators; the aligned ones the library keeps call these or free. The nothrow
// ones are replaced too: a sanitizer's own would hand out blocks that this free cannot take.
void* operator new(size_t size) { return heap_block(size); }
void* operator new[](size_t size) { return heap_block(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return heap_block_or_null(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return heap_block_or_null(size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }
#endif

namespace korvel_test {

bool heap_refusal_works() {
#ifndef _WIN32
    return true;
#else
    return false;
#endif
}

void refuse_heap_block(long n) {
    if (n > 0) refused.store(false);
    blocks_to_refusal.store(n);
}

bool heap_block_refused() { return refused.load(); }

void* window_allocate(void* user_data, size_t size) {
    HeapWindow* w = static_cast<HeapWindow*>(user_data);
    void* block = malloc(size);
    if (++w->asked == 1) w->data = block;
    ++w->live;
    if (w->asked == w->last) refuse_heap_block(w->refuse);
    return block;
}

void window_release(void* user_data, void* block) {
    HeapWindow* w = static_cast<HeapWindow*>(user_data);
    if (block == w->data) refuse_heap_block(0);
    --w->live;
    free(block);
}

}  // namespace korvel_test
