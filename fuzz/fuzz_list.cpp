// Fuzzes korvel-list's analysis of a tape image: finding the programs, reading them in every
// framing, the checks of BASIC and SYSTEM programs, the listing, the dump and both reports.
//
// Input: the image itself. Every program found must lie inside the image, its bytes must come
// from its own bits, and the JSON report must be balanced.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "list/basic_listing.h"
#include "list/programs.h"
#include "list/report.h"

namespace {

void require(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel::FileReport file;
    file.path = "in.cas";
    file.image.assign(data, data + size);
    korvel::analyse_file(&file);
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    uint64_t previous_end = 0;
    for (const korvel::ProgramReport& p : file.programs) {
        require(p.section.leader_bit >= previous_end || previous_end == 0);
        require(p.section.sync_bit + 8 == p.section.data_begin_bit);
        require(p.section.data_begin_bit <= p.section.data_end_bit && p.section.data_end_bit <= bits);
        require(p.data.bytes.size() == p.data.byte_bit.size());
        for (uint64_t bit : p.data.byte_bit)
            require(bit >= p.section.data_begin_bit && bit + 8 <= p.section.data_end_bit);
        require(p.trailing_bytes <= p.data.bytes.size());
        for (const korvel::Framing f :
             {korvel::FRAMING_START_BEFORE, korvel::FRAMING_ZERO_AFTER, korvel::FRAMING_ALIGNED}) {
            const korvel::ProgramBytes b = korvel::read_program_bytes(file.image.data(), p.section, f);
            require(b.partial_bits < 8);
            require(!b.read_on || b.partial_bit + 8 <= bits);
        }
        // A short last byte is a warning only, at the program's last byte.
        if (p.last_byte_cut) {
            bool warned = false;
            for (const korvel::Problem& problem : p.problems)
                warned = warned || (!problem.damage && problem.byte + 1 == static_cast<int64_t>(p.length));
            require(warned);
        }
        if (p.type == korvel::TYPE_BASIC) korvel::basic_listing(p);
        korvel::hex_dump(p.data.bytes);
        previous_end = p.section.data_end_bit;
    }
    korvel::text_report(file);
    korvel::JsonExtras extras;
    extras.listing_program = 1;
    extras.hex_program = 1;
    const std::string json = korvel::json_report(file, extras);
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') --depth;
        require(depth >= 0);
    }
    require(depth == 0 && !in_string);
    return 0;
}
