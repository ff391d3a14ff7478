// The blocks of a recording's data and image on POSIX systems, for both programs' entry points
// and the benchmarks that obtain them as korvel does.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace korvel {

// A recording's buffers are hundreds of MiB, touched once each: on 2 MiB boundaries, with
// transparent huge pages asked for, they fault in a few hundred pages instead of 4 KiB ones by
// the hundred thousand. Small blocks come from malloc as they are. Either is given back with free.
inline void* allocate_buffer(void*, size_t size) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (size < 4 * HUGE_PAGE || size > SIZE_MAX - HUGE_PAGE) return malloc(size);
    const size_t rounded = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, rounded) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint: without it the block is used as it is
#endif
    return block;
}

}  // namespace korvel
