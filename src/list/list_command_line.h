// The command line of korvel-list: its options and the files it names, and its usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../analysis/tape_scan.h"

namespace korvel {

extern const char* const LIST_USAGE;

struct ListOptions {
    bool json = false;
    uint32_t listing_program = 0;  // --basic N: 0 for none
    uint32_t hex_program = 0;      // --hex N: 0 for none
    bool extract = false;          // --extract DIR: every program as files of its own in DIR
    std::string extract_dir;
    bool speed_given = false;  // --speed 1500|500|250: the speed of the extracted tape images
    Speed speed = SPEED_1500;
    // --rescue: a recording the exact decoding leaves a program damaged or lost in read again
    // through the rescue's passes (rescue/ladder.h); a tape image is listed as it is.
    bool rescue = false;
    std::vector<std::string> files;
    std::string error;  // not empty: the command line is not usable
    bool help = false;
    bool version = false;
};

ListOptions parse_list_arguments(const std::vector<std::string>& args);

}  // namespace korvel
