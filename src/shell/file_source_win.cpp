// Reads at offsets on Windows: ReadFile with the offset in an OVERLAPPED record, on a handle of
// the read's own (ReOpenFile), so that the position the C library's stream keeps in the file's
// own handle never moves and the reads of several threads do not wait for one another on it.
#include <windows.h>

#include <io.h>

#include "file_source.h"

namespace korvel {

namespace {

HANDLE handle_of(FILE* file) {
    const int descriptor = file ? _fileno(file) : -1;
    return descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

HANDLE own_handle(HANDLE original) {
    return ReOpenFile(original, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
}

}  // namespace

bool can_read_at(FILE* file) {
    const HANDLE original = handle_of(file);
    if (original == INVALID_HANDLE_VALUE || GetFileType(original) != FILE_TYPE_DISK) return false;
    // Some systems (and some of their emulations) cannot open a file again through its handle.
    const HANDLE handle = own_handle(original);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

size_t read_file_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset) {
    FILE* file = static_cast<FILE*>(user_data);
    // The stream's position counts the bytes it has buffered, not those its handle is past.
    const __int64 position = _ftelli64(file);
    if (position < 0) return 0;
    const HANDLE handle = own_handle(handle_of(file));
    if (handle == INVALID_HANDLE_VALUE) return 0;
    constexpr size_t MOST_PER_READ = size_t{1} << 30;
    size_t got = 0;
    while (got < count) {
        const DWORD want = static_cast<DWORD>(count - got < MOST_PER_READ ? count - got : MOST_PER_READ);
        const uint64_t at = static_cast<uint64_t>(position) + offset + got;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        // At the end of the file: FALSE with ERROR_HANDLE_EOF, or nothing delivered.
        if (!ReadFile(handle, dest + got, want, &n, &where) || n == 0) break;
        got += n;
    }
    CloseHandle(handle);
    return got;
}

}  // namespace korvel
