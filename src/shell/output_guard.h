// What counts as a recording, for every guard that keeps korvel from writing over one and for the
// rule of several recordings named at once: a recording that cannot be made again is never written
// to, whatever its container and its name.
#pragma once

#include <cstddef>
#include <string>

namespace korvel {

// The first bytes of an audio file of one container: `size` bytes compared with `bytes` where
// `mask` has bits set (a null mask compares them all).
struct AudioSignature {
    const char* container;
    const char* bytes;
    const char* mask;
    size_t size;
};

// Every container whose first bytes mark a file as a recording; the longest is this many bytes.
extern const AudioSignature AUDIO_SIGNATURES[];
extern const size_t AUDIO_SIGNATURE_COUNT;
constexpr size_t AUDIO_SIGNATURE_MAX = 16;

// The container whose first bytes `head` holds (`size` of them: fewer than a signature's bytes do
// not match it), or null.
const char* audio_container(const unsigned char* head, size_t size);

// Whether the name ends in ".wav", in any letter case.
bool has_wav_name(const std::string& path);

// Whether `path` leads (through symbolic links too) to an existing file that is a recording: a
// regular file whose name, or the name of the file a link leads to, ends in ".wav" in any case;
// or whose first bytes are those of an audio file (AUDIO_SIGNATURES); or that korvel's own reader
// takes for a WAV file (chunks before "WAVE" too). A folder, a FIFO or a device is no recording
// and is not opened to be looked at, so the test never waits; nor is a file that cannot be read,
// unless its name says so.
bool is_recording(const std::string& path);

// Whether `path` leads to a regular file that is a trace korvel wrote (debug.wav): its header as
// korvel writes it (two channels of 8 bits, the fmt block of 18 bytes) and, in its first 64 KiB of
// data, nothing on the second channel but the decoder's markers. Such a file is the one recording
// korvel writes over: each run with -d replaces the last one's trace.
bool is_korvel_trace(const std::string& path);

}  // namespace korvel
