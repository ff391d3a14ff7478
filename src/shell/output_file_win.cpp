// On Windows the temporary is made with CREATE_NEW and moved with MoveFileExA, replacing (or, for
// a file that must be new, not).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "output_file.h"

namespace korvel {

namespace {

// The colon counts as an end too: "C:tape.cas" gives "C:", so the temporary lands in that drive's
// current folder, beside its final name. A bare name gives an empty folder, the current one.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The attempt is mixed in so that the name changes even when the counter has not moved between two
// tries.
std::string unique_suffix(unsigned attempt) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t x = static_cast<uint64_t>(GetCurrentProcessId()) * UINT64_C(0x9E3779B97F4A7C15);
    x ^= static_cast<uint64_t>(now.QuadPart) + uint64_t{attempt} * UINT64_C(0xBF58476D1CE4E5B9);
    x ^= x >> 31;
    x *= UINT64_C(0x94D049BB133111EB);
    x ^= x >> 29;
    const char* const letters = "abcdefghijklmnopqrstuvwxyz0123456789";  // names ignore case here
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += letters[x % 36];
        x /= 36;
    }
    return s;
}

// Creates the temporary beside `path`, exclusively, under a name of its own.
bool create_temporary(const std::string& path, OutputFile* output) {
    const std::string folder = folder_of(path);
    const std::string name = path.substr(folder.size());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = folder + "." + name + ".korvel-" + unique_suffix(attempt);
        const HANDLE handle =
            CreateFileA(temp.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(handle);
            DeleteFileA(temp.c_str());
            return false;
        }
        output->file = _fdopen(descriptor, "wb");
        if (!output->file) {
            _close(descriptor);
            DeleteFileA(temp.c_str());
            return false;
        }
        output->temp_path = temp;
        return true;
    }
    return false;
}

}  // namespace

bool open_output(const std::string& path, OutputFile* output) {
    *output = OutputFile();
    output->final_path = path;

    // What the name leads to now: an existing file must be one that may be written, as a plain
    // open would require; a device (NUL, CON) is written in place.
    const HANDLE probe =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (probe != INVALID_HANDLE_VALUE) {
        const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
        CloseHandle(probe);
        if (!disk) {
            output->file = fopen(path.c_str(), "w+b");
            return output->file != nullptr;
        }
    } else {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return false;
    }

    return create_temporary(path, output);
}

bool open_new_output(const std::string& path, OutputFile* output) {
    *output = OutputFile();
    output->final_path = path;
    output->replaces = false;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        output->in_the_way = true;
        return false;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return false;
    return create_temporary(path, output);
}

bool finish_output(OutputFile* output) {
    if (!output->file) return false;
    const bool closed = fclose(output->file) == 0;
    output->file = nullptr;
    if (output->temp_path.empty()) return closed;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when a file of the name is there.
    const DWORD how = output->replaces ? MOVEFILE_REPLACE_EXISTING : 0;
    const bool moved = closed && MoveFileExA(output->temp_path.c_str(), output->final_path.c_str(), how) != 0;
    if (!moved && closed && !output->replaces) {
        const DWORD error = GetLastError();
        output->in_the_way = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    }
    if (!moved) DeleteFileA(output->temp_path.c_str());
    output->temp_path.clear();
    return moved;
}

// Closes before deleting, since the open file is not shared. After finish_output both fields are
// cleared and this does nothing.
void abandon_output(OutputFile* output) {
    if (output->file) fclose(output->file);
    output->file = nullptr;
    if (!output->temp_path.empty()) DeleteFileA(output->temp_path.c_str());
    output->temp_path.clear();
}

}  // namespace korvel
