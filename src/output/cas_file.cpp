#include "cas_file.h"

#include <cstdio>

namespace korvel {

CasWriteResult write_cas_file(const CasImage& image, const std::string& path) {
    FILE* out = fopen(path.c_str(), "w+b");
    if (!out) return CAS_NOT_CREATED;
    const size_t written = image.length > 0 ? fwrite(image.storage, 1, image.length, out) : 0;
    const bool flushed = fflush(out) == 0;
    const bool closed = fclose(out) == 0;
    return (written == image.length && flushed && closed) ? CAS_WRITTEN : CAS_NOT_WRITTEN;
}

}  // namespace korvel
