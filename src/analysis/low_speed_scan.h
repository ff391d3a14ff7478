// The programs the low-speed decoder found in a recording, joined to those of the high-speed
// decoding in one tape image and one scan, in the order of time, so that every program of the
// recording is analysed, listed and extracted as one tape's are.
//
// Each low-speed program goes into the image as a 500-baud image holds one: 256 zero bytes, A5
// and its bytes (a 250-baud program's bytes are framed alike; its times say 250). A last byte the
// recording holds only some bits of is left out: the program is cut short there. A high-speed
// program keeps its bytes as korvel writes them, moved to its place in time.
#pragma once

#include <cstdint>

#include "../decoder/low_speed.h"
#include "file_analysis.h"

namespace korvel {

// The programs with their sync byte that the rooms hold, of both rates.
uint32_t low_programs_found(const LowRoom rooms[LOW_RATE_COUNT]);

// Joins the low-speed programs of the rooms to file->image and file->scan (as the high-speed
// decoding left them, before analyse_file): the image made again in the order of time, each
// program's times with its offset in it, and byte_frames with the frame of every low-speed
// program's byte (its first bit's clock pulse). Leaders of the low-speed decoding without their
// sync byte are joined only when it found a program too: on a high-speed tape it finds nothing
// to join, and its report stays as it was. Nothing changes when it found no program.
void join_low_speed_programs(FileReport* file, const LowRoom rooms[LOW_RATE_COUNT]);

}  // namespace korvel
