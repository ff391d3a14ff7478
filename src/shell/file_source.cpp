#include "file_source.h"

namespace korvel {

namespace {

size_t read_file(void* user_data, unsigned char* dest, size_t count) {
    return count > 0 ? fread(dest, 1, count, static_cast<FILE*>(user_data)) : 0;
}

// A relative forward seek of up to 0xFFFFFFFF bytes, in steps that a long always holds.
bool skip_file(void* user_data, uint32_t count) {
    FILE* file = static_cast<FILE*>(user_data);
    uint32_t left = count;
    const uint32_t step_max = 0x7FFFFFFFu;  // LONG_MAX on every platform
    while (left > 0) {
        const uint32_t step = left < step_max ? left : step_max;
        if (fseek(file, static_cast<long>(step), SEEK_CUR) != 0) return false;
        left -= step;
    }
    return true;
}

}  // namespace

ByteSource file_source(FILE* file) {
    ByteSource source;
    source.read = read_file;
    source.skip = skip_file;
    source.user_data = file;
    return source;
}

}  // namespace korvel
