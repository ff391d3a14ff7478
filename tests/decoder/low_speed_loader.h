// A model of the machine's 500-baud loader, written from how its ROM reads a tape. The loader
// waits for the cassette latch to catch a pulse (the clock pulse), waits, clears the latch, waits
// again and reads it: a pulse in that window is a 1. The Model I's ROM 1.2 waits about 0.47 ms and
// then 0.86 ms, the Model III's (and ROM 1.3's) about 0.70 ms and 0.97 ms. The Model III wants 64
// zero bits in a row before it shifts bits in until they read A5; the Model I shifts them in from
// the start. The bytes follow, 8 bits each, the most significant first: CLOAD through three 00 in
// a row, SYSTEM through the entry address. The decoder's tests and the end-to-end tests of the
// extracted images share it.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/low_speed.h"

namespace korvel_test {

using korvel::LOW_SYNC_BYTE;

struct LoaderTiming {
    const char* name;
    double wait;    // seconds from the clock pulse to the latch cleared
    double window;  // seconds from then to the latch read
    bool zeros_first;
};

constexpr LoaderTiming MODEL_I{"Model I ROM 1.2", 0.00047, 0.00086, false};
constexpr LoaderTiming MODEL_III{"Model III", 0.00070, 0.00097, true};

// The loader's bit reader over pulse times (seconds, in order). After the latch is read it is
// cleared again, so that the next bit waits for a pulse of its own: its clock pulse.
struct PulseReader {
    const std::vector<double>* pulses;
    LoaderTiming timing;
    size_t next = 0;         // the first pulse not yet looked at
    double latch_from = -1;  // pulses before this time are forgotten

    bool read(unsigned* bit) {
        while (next < pulses->size() && (*pulses)[next] < latch_from) ++next;
        if (next >= pulses->size()) return false;  // the machine would wait here for ever
        const double clock = (*pulses)[next++];
        const double open = clock + timing.wait;
        const double close = open + timing.window;
        *bit = 0;
        while (next < pulses->size() && (*pulses)[next] < close) {
            if ((*pulses)[next] >= open) *bit = 1;
            ++next;
        }
        latch_from = close;
        return true;
    }
    bool read_byte(uint8_t* byte) {
        unsigned value = 0;
        for (int i = 0; i < 8; ++i) {
            unsigned bit = 0;
            if (!read(&bit)) return false;
            value = (value << 1) | bit;
        }
        *byte = static_cast<uint8_t>(value);
        return true;
    }
    bool find_sync() {
        unsigned bit = 0;
        for (int zeros = 0; timing.zeros_first && zeros < 64;) {
            if (!read(&bit)) return false;
            zeros = bit ? 0 : zeros + 1;
        }
        uint8_t shift = 0;
        while (shift != LOW_SYNC_BYTE) {
            if (!read(&bit)) return false;
            shift = static_cast<uint8_t>((shift << 1) | bit);
        }
        return true;
    }
};

struct Loaded {
    bool done = false;    // false: the pulses ended before the loader had all its bits
    bool header = false;  // D3 D3 D3 (CLOAD) or 55 (SYSTEM)
    bool checksums_good = true;
    std::vector<uint8_t> bytes;  // every byte read after the sync byte
    uint16_t entry = 0;
};

inline Loaded cload(PulseReader in) {
    Loaded l;
    if (!in.find_sync()) return l;
    uint8_t byte = 0;
    for (int i = 0; i < 4; ++i) {
        if (!in.read_byte(&byte)) return l;
        l.bytes.push_back(byte);
    }
    l.header = l.bytes[0] == 0xD3 && l.bytes[1] == 0xD3 && l.bytes[2] == 0xD3;
    for (int zeros = 0; l.header && zeros < 3;) {
        if (!in.read_byte(&byte)) return l;
        l.bytes.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    l.done = true;
    return l;
}

inline Loaded system_load(PulseReader in) {
    Loaded l;
    if (!in.find_sync()) return l;
    auto next = [&](uint8_t* byte) {
        if (!in.read_byte(byte)) return false;
        l.bytes.push_back(*byte);
        return true;
    };
    uint8_t byte = 0;
    if (!next(&byte)) return l;
    l.header = byte == 0x55;
    if (!l.header) return l;
    for (int i = 0; i < 6; ++i) {
        if (!next(&byte)) return l;
    }
    for (;;) {
        if (!next(&byte)) return l;
        if (byte == 0x78) break;
        if (byte != 0x3C) continue;
        uint8_t count = 0, low = 0, high = 0, sum = 0;
        if (!next(&count) || !next(&low) || !next(&high)) return l;
        sum = static_cast<uint8_t>(low + high);
        for (int i = 0; i < (count == 0 ? 256 : count); ++i) {
            if (!next(&byte)) return l;
            sum = static_cast<uint8_t>(sum + byte);
        }
        if (!next(&byte)) return l;
        l.checksums_good = l.checksums_good && byte == sum;
    }
    uint8_t low = 0, high = 0;
    if (!next(&low) || !next(&high)) return l;
    l.entry = static_cast<uint16_t>(low | high << 8);
    l.done = true;
    return l;
}

// An image played as the machine writes it at 500 baud.
inline std::vector<double> play(const std::vector<uint8_t>& image) {
    std::vector<double> pulses;
    double t = 0.1;
    for (uint8_t byte : image) {
        for (int i = 7; i >= 0; --i) {
            pulses.push_back(t);
            if ((byte >> i) & 1) pulses.push_back(t + 0.001);
            t += 0.002;
        }
    }
    return pulses;
}

inline Loaded load(const std::vector<double>& pulses, const LoaderTiming& timing, bool system) {
    PulseReader in{&pulses, timing};
    return system ? system_load(in) : cload(in);
}

}  // namespace korvel_test
