/*
 * Counts the affinity mask's set bits by clearing the lowest each pass: 1011, 1010, 1000, 0 makes
 * 3.
 */
#include "processors.h"

#include <windows.h>

namespace korvel {

unsigned usable_processors() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 0;
    unsigned n = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    return n;
}

}  // namespace korvel
