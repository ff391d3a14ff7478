/*
 * Freezes KORVEL_USE_SSE2 as compiled here; an inline function would take each caller's own
 * setting.
 */
#include "simd.h"

namespace korvel {

bool core_uses_sse2() { return KORVEL_USE_SSE2 == 1; }

}  // namespace korvel
