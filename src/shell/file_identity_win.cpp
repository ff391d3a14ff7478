// On Windows a file is known by the serial number of its volume and its file index.
#include <windows.h>

#include <io.h>

#include "file_identity.h"

namespace korvel {

namespace {

FileIdentity from_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return FileIdentity();
    FileIdentity id;
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

}  // namespace

FileIdentity identify_open_file(FILE* file) {
    if (!file) return FileIdentity();
    const int descriptor = _fileno(file);
    if (descriptor < 0) return FileIdentity();
    return from_handle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}

bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_folder(const std::string& path) { return CreateDirectoryA(path.c_str(), NULL) != 0; }

bool can_seek(FILE* file) {
    if (!file) return false;
    const int descriptor = _fileno(file);
    if (descriptor < 0) return false;
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_DISK;
}

bool is_regular_file(const std::string& path) {
    // As identify_path opens it: no access asked for, so a device or a pipe is not used.
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(handle);
    return regular;
}

FILE* open_regular_file(const std::string& path) { return is_regular_file(path) ? fopen(path.c_str(), "rb") : nullptr; }

std::string link_target(const std::string& path) { return path; }

FileIdentity identify_path(const std::string& path) {
    // No access asked for and every sharing allowed: only the file's information is read, and a
    // file that another program holds open can still be identified. Backup semantics let a
    // folder be opened too.
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) return FileIdentity();
    const FileIdentity id = from_handle(handle);
    CloseHandle(handle);
    return id;
}

}  // namespace korvel
