// Where the container walk and the data read take their bytes from: a reader of two callbacks
// and a pointer of its own, in the manner of the read and seek callbacks of WAV libraries. Run
// control hands over one over the open input file (shell/file_source.h); the tests and the fuzz
// targets parse from a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

struct ByteSource {
    // Delivers up to `count` bytes into `dest` from the current position and moves past them.
    // Returns how many it delivered: fewer than asked only at the end of the bytes (or when the
    // file cannot be read), none from then on. May be called any number of times.
    size_t (*read)(void* user_data, unsigned char* dest, size_t count) = nullptr;
    // Moves `count` bytes forward from the current position. A position past the end is no
    // failure (reads from there deliver nothing); false when the position cannot be moved.
    bool (*skip)(void* user_data, uint32_t count) = nullptr;
    void* user_data = nullptr;  // handed to both
};

// A block of memory read the way a file is: the position may be moved past its end.
struct MemoryBytes {
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    uint64_t position = 0;
};

// A source over `memory`, which must outlive it; reads and skips move memory->position.
ByteSource memory_source(MemoryBytes* memory);

}  // namespace korvel
