// The platform's allocator hooks, as run control hands them to the rooms below it: every block a
// run obtains, the three buffers and the threads' own small blocks, comes through them, so that
// tests can make one fail and count what is held.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace korvel {

struct MemoryHooks {
    void* (*allocate)(void* user_data, size_t size) = nullptr;  // null: malloc
    void (*release)(void* user_data, void* block) = nullptr;    // null: free
    void* user_data = nullptr;                                  // handed to allocate and release
};

inline void* obtain_block(const MemoryHooks& hooks, size_t size) {
    return hooks.allocate ? hooks.allocate(hooks.user_data, size) : malloc(size);
}

// Gives back a block obtain_block gave (null: nothing).
inline void release_block(const MemoryHooks& hooks, void* block) {
    if (!block) return;
    if (hooks.release) hooks.release(hooks.user_data, block);
    else free(block);
}

}  // namespace korvel
