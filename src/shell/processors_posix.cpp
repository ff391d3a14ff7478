/*
 * Counts the CPUs in the scheduler's affinity set; without CPU_COUNT, or when the call fails,
 * gives 0.
 */
#include "processors.h"

#include <sched.h>

namespace korvel {

unsigned usable_processors() {
#if defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return 0;
}

}  // namespace korvel
