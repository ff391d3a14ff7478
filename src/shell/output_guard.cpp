/*
 * Reads the first 12 bytes of a file and compares them with the WAV marks.
 */
#include "output_guard.h"

#include <cstdio>
#include <cstring>

namespace korvel {

bool is_wav_signature(const unsigned char* head, size_t size) {
    if (size < WAV_SIGNATURE_SIZE) return false;
    const bool container = memcmp(head, "RIFF", 4) == 0 || memcmp(head, "RF64", 4) == 0;
    // Bytes 4 to 7 hold a size that differs between files, so they are not compared.
    return container && memcmp(head + 8, "WAVE", 4) == 0;
}

bool holds_wav_recording(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char head[WAV_SIGNATURE_SIZE];
    const size_t got = fread(head, 1, sizeof head, file);  // a folder reads nothing
    fclose(file);
    return is_wav_signature(head, got);
}

}  // namespace korvel
