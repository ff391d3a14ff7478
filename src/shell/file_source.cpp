#include "file_source.h"

#include "file_identity.h"

namespace korvel {

namespace {

size_t read_file(void* user_data, unsigned char* dest, size_t count) {
    return count > 0 ? fread(dest, 1, count, static_cast<FILE*>(user_data)) : 0;
}

// Reads and drops `count` bytes, or up to the end: what a pipe or a FIFO has to do to move on.
// The end comes no sooner than a seek past it would find it, so the walk goes on just the same.
bool drop_bytes(FILE* file, uint32_t count) {
    unsigned char scratch[4096];
    uint32_t left = count;
    while (left > 0) {
        const size_t want = left < sizeof scratch ? left : sizeof scratch;
        const size_t got = fread(scratch, 1, want, file);
        left -= static_cast<uint32_t>(got);
        if (got < want) break;
    }
    return true;
}

// A relative forward seek of up to 0xFFFFFFFF bytes, in steps that a long always holds; an
// input that cannot seek (a pipe, a FIFO) reads the bytes instead.
bool skip_file(void* user_data, uint32_t count) {
    FILE* file = static_cast<FILE*>(user_data);
    if (!can_seek(file)) return drop_bytes(file, count);
    uint32_t left = count;
    const uint32_t step_max = 0x7FFFFFFFu;  // LONG_MAX on every platform
    while (left > 0) {
        const uint32_t step = left < step_max ? left : step_max;
        if (fseek(file, static_cast<long>(step), SEEK_CUR) != 0) return false;
        left -= step;
    }
    return true;
}

bool open_input(void* user_data, const std::string& path, ByteSource* source) {
    InputFile* input = static_cast<InputFile*>(user_data);
    if (!input->open(path)) return false;
    *source = file_source(input->file());
    return true;
}

bool input_failed(void* user_data) {
    const InputFile* input = static_cast<const InputFile*>(user_data);
    return input->file() && ferror(input->file()) != 0;
}

void close_input(void* user_data) { static_cast<InputFile*>(user_data)->close(); }

}  // namespace

InputHooks file_input(InputFile* input) {
    InputHooks hooks;
    hooks.open = open_input;
    hooks.failed = input_failed;
    hooks.close = close_input;
    hooks.user_data = input;
    return hooks;
}

ByteSource file_source(FILE* file) {
    ByteSource source;
    source.read = read_file;
    source.skip = skip_file;
    source.user_data = file;
    if (can_read_at(file)) source.read_at = read_file_at;
    return source;
}

}  // namespace korvel
