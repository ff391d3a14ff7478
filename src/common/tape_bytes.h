// The bytes of a tape's leaders and sync bytes at each speed, which the decoder writes into its
// image and the analysis, korvel-list's images and the tests look for.
#pragma once

#include <cstdint>

namespace korvel {

constexpr uint8_t FAST_LEADER = 0x55;  // 1500 baud (the Model III's high speed)
constexpr uint8_t FAST_SYNC = 0x7F;
constexpr uint8_t SLOW_LEADER = 0x00;  // 500 baud (Level II, the Model III's low speed)
constexpr uint8_t SLOW_SYNC = 0xA5;

// The leader bytes before each sync byte of every image korvel writes, korvel's own and those
// of korvel-list's --extract: as many as the machine writes.
constexpr uint32_t LEADER_BYTES_WRITTEN = 256;

}  // namespace korvel
