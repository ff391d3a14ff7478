/*
 * Serves a MemoryBytes block through the ByteSource callbacks. Sequential reads and skips share
 * and advance memory->position, while reads at offsets start from that position and leave it
 * alone, so it must stay still while they run.
 */
#include "byte_source.h"

#include <cstring>

namespace korvel {

namespace {

size_t read_memory(void* user_data, unsigned char* dest, size_t count) {
    MemoryBytes* memory = static_cast<MemoryBytes*>(user_data);
    if (memory->position >= memory->size) return 0;
    // The test above keeps this subtraction from wrapping, since a skip may have left the position
    // past the end.
    const size_t left = memory->size - static_cast<size_t>(memory->position);
    const size_t got = count < left ? count : left;
    if (got > 0) memcpy(dest, memory->bytes + memory->position, got);
    memory->position += got;
    return got;
}

bool skip_memory(void* user_data, uint32_t count) {
    MemoryBytes* memory = static_cast<MemoryBytes*>(user_data);
    // Far past the end the position stays put there: every read delivers nothing either way.
    memory->position = memory->position > UINT64_MAX - count ? UINT64_MAX : memory->position + count;
    return true;
}

size_t read_memory_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset) {
    const MemoryBytes* memory = static_cast<const MemoryBytes*>(user_data);
    // The offset is compared with the bytes left rather than added to the position first, so a
    // huge offset cannot wrap round to a valid index.
    if (memory->position >= memory->size || offset >= memory->size - memory->position) return 0;
    const size_t at = static_cast<size_t>(memory->position + offset);
    const size_t got = count < memory->size - at ? count : memory->size - at;
    if (got > 0) memcpy(dest, memory->bytes + at, got);
    return got;
}

}  // namespace

ByteSource memory_source_at_offsets(MemoryBytes* memory) {
    ByteSource source = memory_source(memory);
    source.read_at = read_memory_at;
    return source;
}

ByteSource memory_source(MemoryBytes* memory) {
    ByteSource source;
    source.read = read_memory;
    source.skip = skip_memory;
    source.user_data = memory;
    return source;
}

}  // namespace korvel
