// The heap made to refuse a block on demand, for the tests of a run that runs out of it: the test
// programs that link heap_refusal.cpp have operator new replaced, and once told to, it refuses
// one block as the library's does when the system has no more (std::bad_alloc). Not on Windows,
// where the tests that use it are skipped.
#pragma once

namespace korvel_test {

// Whether this test program's heap can be made to refuse a block.
bool heap_refusal_works();

// From now on the n-th block asked of the heap (1: the next one) is refused, by any thread; 0:
// none is.
void refuse_heap_block(long n);

// Whether a block was refused since refuse_heap_block was last told to refuse one.
bool heap_block_refused();

}  // namespace korvel_test
