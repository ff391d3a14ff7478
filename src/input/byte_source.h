// Where the container walk and the data read take their bytes from: a reader of two callbacks
// and a pointer of its own, in the manner of the read and seek callbacks of WAV libraries. Run
// control hands over one over the open input file (shell/file_source.h); the tests and the fuzz
// targets parse from a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

struct ByteSource {
    // Delivers up to `count` bytes into `dest` from the current position and moves past them.
    // Returns how many it delivered: fewer than asked only at the end of the bytes (or when the
    // file cannot be read), none from then on. May be called any number of times.
    size_t (*read)(void* user_data, unsigned char* dest, size_t count) = nullptr;
    // Moves `count` bytes forward from the current position. A position past the end is no
    // failure (reads from there deliver nothing); false when the position cannot be moved.
    bool (*skip)(void* user_data, uint32_t count) = nullptr;
    void* user_data = nullptr;  // handed to all three
    // Delivers up to `count` bytes into `dest` from `offset` bytes past the current position,
    // without moving it: fewer than asked only at the end of the bytes (or when they cannot be
    // read). Several threads may call it at once, while nothing else uses the source. Null when
    // the bytes can only be taken in order (a pipe, a FIFO): then `read` alone is used.
    size_t (*read_at)(void* user_data, unsigned char* dest, size_t count, uint64_t offset) = nullptr;
};

// The platform's access to the input through which the pipeline opens it: a source of
// its bytes (shell/file_source.h gives the hooks over a file).
struct InputHooks {
    // Opens `path` for reading; false when it cannot be opened. *source then reads it from its
    // first byte, until close.
    bool (*open)(void* user_data, const std::string& path, ByteSource* source) = nullptr;
    // Whether a read of the source failed, rather than came to the end of the input.
    bool (*failed)(void* user_data) = nullptr;
    void (*close)(void* user_data) = nullptr;
    void* user_data = nullptr;
};

// A block of memory read the way a file is: the position may be moved past its end.
struct MemoryBytes {
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    uint64_t position = 0;
};

// A source over `memory`, which must outlive it; reads and skips move memory->position. Its bytes
// are taken in order only, as those of a pipe.
ByteSource memory_source(MemoryBytes* memory);

// The same source, whose bytes may also be read at offsets, as those of a file on a disk.
ByteSource memory_source_at_offsets(MemoryBytes* memory);

}  // namespace korvel
