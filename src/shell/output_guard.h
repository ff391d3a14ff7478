// Keeps a recording from being overwritten by the CAS file: an output name that leads to an
// existing WAV recording is refused before anything is created.
#pragma once

#include <cstddef>
#include <string>

namespace korvel {

// The first bytes of a file mark it as a WAV recording: "RIFF" or "RF64", and "WAVE" at offset 8.
constexpr size_t WAV_SIGNATURE_SIZE = 12;
bool is_wav_signature(const unsigned char* head, size_t size);

// Whether `path` names an existing file that begins as a WAV recording does. A file that cannot
// be opened for reading, or holds fewer than 12 bytes, is no recording.
bool holds_wav_recording(const std::string& path);

}  // namespace korvel
