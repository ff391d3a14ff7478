// Writes the recordings bench/run times: bench_programs() at 44,100 frames per second, 16-bit
// mono unless told otherwise, repeated until the data chunk holds the number of MiB asked for.
//
//     make_recording OUT.wav MIB [BITS CHANNELS]      (BITS 8 or 16, CHANNELS 1 or 2)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "recording.h"

namespace {

// Shifting out the low byte first gives the little-endian order a WAV header needs, whatever the
// host's own order: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: make_recording OUT.wav MIB [BITS CHANNELS]\n");
        return 2;
    }
    // Text that is not a number comes back from strtoul as 0, which the check below turns away.
    const unsigned bits = argc == 5 ? static_cast<unsigned>(strtoul(argv[3], nullptr, 10)) : 16;
    const unsigned channels = argc == 5 ? static_cast<unsigned>(strtoul(argv[4], nullptr, 10)) : 1;
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2)) {
        fprintf(stderr, "make_recording: BITS must be 8 or 16, CHANNELS 1 or 2\n");
        return 2;
    }
    const unsigned long mib = strtoul(argv[2], nullptr, 10);
    // 4095 MiB is 4293918720 bytes, which still fits 32 bits with the 36 added for the RIFF size;
    // 4096 MiB would wrap to 0.
    if (mib == 0 || mib > 4095) {
        fprintf(stderr, "make_recording: MIB must be 1..4095\n");
        return 2;
    }
    const uint32_t data_size = static_cast<uint32_t>(mib << 20);
    const uint32_t rate = 44100;
    const std::vector<uint8_t> base =
        korvel_bench::base_frames(korvel_bench::bench_options(rate, bits, channels, false));
    const unsigned frame_bytes = bits / 8 * channels;

    unsigned char header[44];
    const char* ids[] = {"RIFF", "WAVE", "fmt ", "data"};
    // The ids go to offsets 0, 8, 12 and 36. The header starts uninitialized, so the put calls
    // below must fill all the bytes between them.
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k)
            header[(i == 0 ? 0 : i == 1 ? 8 : i == 2 ? 12 : 36) + k] = static_cast<unsigned char>(ids[i][k]);
    }
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 of header, plus the data.
    put32(header + 4, 36u + data_size);
    put32(header + 16, 16);
    put16(header + 20, 1);  // PCM
    put16(header + 22, static_cast<uint16_t>(channels));
    put32(header + 24, rate);
    put32(header + 28, frame_bytes * rate);                  // bytes per second
    put16(header + 32, static_cast<uint16_t>(frame_bytes));  // block align
    put16(header + 34, static_cast<uint16_t>(bits));
    put32(header + 40, data_size);

    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    bool ok = fwrite(header, 1, sizeof header, out) == sizeof header;
    // Only one pass of the programs is held in memory and written again and again. The last copy
    // is cut to what is left, so the data chunk matches the size in the header exactly.
    for (uint32_t left = data_size; ok && left > 0;) {
        const size_t take = left < base.size() ? left : base.size();
        ok = fwrite(base.data(), 1, take, out) == take;
        left -= static_cast<uint32_t>(take);
    }
    // Buffered bytes may reach the disk only here, so a full disk can first show as a failed
    // close.
    if (fclose(out) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "make_recording: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
