// Whether the SSE2 code is compiled: KORVEL_USE_SSE2 is 1 when the build asks for SIMD code
// (KORVEL_SIMD, 1 unless the build sets it to 0) and the target has SSE2, 0 otherwise. Every
// place with SSE2 code tests KORVEL_USE_SSE2 and has a scalar branch that gives the same bytes.
#pragma once

#if !defined(KORVEL_SIMD)
#define KORVEL_SIMD 1
#endif

#if KORVEL_SIMD && defined(__SSE2__)
#define KORVEL_USE_SSE2 1
#include <emmintrin.h>
#else
#define KORVEL_USE_SSE2 0
#endif

namespace korvel {

// KORVEL_USE_SSE2 as the core was compiled with it (every user of these headers must see the
// same): for the tests, which hold it to the build's option.
bool core_uses_sse2();

}  // namespace korvel
