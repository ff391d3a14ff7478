/*
 * Decides from a file's name and first bytes whether an output may replace it. is_recording tries
 * the name first, then the signature table through audio_container, then the WAV reader itself,
 * and stops at the first yes. is_korvel_trace works the other way round: one header byte or marker
 * out of place is enough for a no. run_conversion asks the first about the CAS file's name and the
 * second about a debug.wav already there.
 */
#include "output_guard.h"

#include <cstdio>

#include "../decoder/decoder.h"
#include "../input/wav_reader.h"
#include "../output/debug_wav.h"
#include "file_identity.h"
#include "file_source.h"

namespace korvel {

// The containers of the recordings a user may have, by their first bytes: those sound editors,
// recorders and phones save. A size field stands where the mask is 0; an MP3 file without a tag
// begins with a frame's 11 bits of sync (AAC in ADTS frames too).
const AudioSignature AUDIO_SIGNATURES[] = {
    {"RIFF WAVE", "RIFF\0\0\0\0WAVE", "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff", 12},
    {"RF64 WAVE", "RF64\0\0\0\0WAVE", "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff", 12},
    {"Wave64", "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", nullptr, 16},
    {"AIFF", "FORM\0\0\0\0AIFF", "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff", 12},
    {"AIFF-C", "FORM\0\0\0\0AIFC", "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff", 12},
    {"FLAC", "fLaC", nullptr, 4},
    {"Ogg", "OggS", nullptr, 4},
    {"MP3 with an ID3 tag", "ID3", nullptr, 3},
    {"MP3 without a tag", "\xff\xe0", "\xff\xe0", 2},
    {"CAF", "caff", nullptr, 4},
    {"MP4 (M4A)", "\0\0\0\0ftyp", "\0\0\0\0\xff\xff\xff\xff", 8},
    {"WMA (ASF)", "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c", nullptr, 16},
    {"Sun AU", ".snd", nullptr, 4},
    {"WavPack", "wvpk", nullptr, 4},
};
const size_t AUDIO_SIGNATURE_COUNT = sizeof AUDIO_SIGNATURES / sizeof AUDIO_SIGNATURES[0];

const char* audio_container(const unsigned char* head, size_t size) {
    for (const AudioSignature& s : AUDIO_SIGNATURES) {
        // Keeps the loop below inside `head`: a file of 3 bytes can still match "ID3", but no
        // longer signature.
        if (size < s.size) continue;
        bool same = true;
        for (size_t i = 0; same && i < s.size; ++i) {
            // XOR leaves the differing bits and the mask drops those that may vary: with mask 0xe0
            // a second byte of 0xfb matches 0xe0, since they differ only in the low five bits.
            const unsigned mask = s.mask ? static_cast<unsigned char>(s.mask[i]) : 0xffu;
            same = ((head[i] ^ static_cast<unsigned char>(s.bytes[i])) & mask) == 0;
        }
        if (same) return s.container;
    }
    return nullptr;
}

bool has_wav_name(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return ext == ".wav";
}

bool is_recording(const std::string& path) {
    if (!is_regular_file(path)) return false;
    if (has_wav_name(path) || has_wav_name(link_target(path))) return true;
    FILE* file = open_regular_file(path);
    if (!file) return false;
    unsigned char head[AUDIO_SIGNATURE_MAX];
    const size_t got = fread(head, 1, sizeof head, file);
    bool recording = audio_container(head, got) != nullptr;
    // The signature test has read from the file, so the reader needs it rewound; if the seek
    // fails, the answer stays no.
    if (!recording && fseek(file, 0, SEEK_SET) == 0) recording = reaches_wave_form(file_source(file));
    fclose(file);
    return recording;
}

// A regular file that cannot be opened or is shorter than the header gives false, and
// run_conversion then leaves it alone.
bool is_korvel_trace(const std::string& path) {
    if (!is_regular_file(path)) return false;
    FILE* file = open_regular_file(path);
    if (!file) return false;
    static const size_t LOOKED_AT = 65536;
    std::string bytes(DEBUG_WAV_HEADER_SIZE + LOOKED_AT, '\0');
    const size_t got = fread(&bytes[0], 1, bytes.size(), file);
    fclose(file);
    if (got < DEBUG_WAV_HEADER_SIZE) return false;
    // The header korvel writes, but for its sizes and rate: compared with one made for the same
    // data size and rate.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // Little-endian; the top byte is widened before its shift, since 0x80 or more shifted by 24
    // would not fit an int.
    const uint32_t data_size = static_cast<uint32_t>(b[42] | b[43] << 8 | b[44] << 16) | uint32_t{b[45]} << 24;
    const uint32_t rate = static_cast<uint32_t>(b[24] | b[25] << 8 | b[26] << 16) | uint32_t{b[27]} << 24;
    unsigned char header[DEBUG_WAV_HEADER_SIZE];
    // A frame is two bytes, one per channel, so 2000 data bytes ask for a header of 1000 frames.
    make_debug_wav_header(data_size / 2, rate, header);
    for (size_t i = 0; i < DEBUG_WAV_HEADER_SIZE; ++i) {
        if (b[i] != header[i]) return false;
    }
    // Starts at the second channel's first byte and steps a frame at a time; a file that ends with
    // its header has nothing to check and passes.
    for (size_t i = DEBUG_WAV_HEADER_SIZE + 1; i < got; i += 2) {
        switch (b[i]) {
        case MARK_IDLE:
        case MARK_LEADER_ABOVE:
        case MARK_LEADER_BELOW:
        case MARK_SYNC_ABOVE:
        case MARK_SYNC_BELOW:
        case MARK_DATA_ABOVE:
        case MARK_DATA_BELOW: break;
        default: return false;
        }
    }
    return true;
}

}  // namespace korvel
