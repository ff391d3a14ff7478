// Fuzzes korvel-list's analysis of a tape image: finding the programs at either speed, reading
// them in every framing, the checks of BASIC and SYSTEM programs, the listing, the dump, both
// reports, and the files of --extract at both speeds.
//
// Input: the image itself. Every program found must lie inside the image, its bytes must come
// from its own bits, the JSON report must be balanced, every load module must be whole records
// ending in its transfer record, and every disk BASIC file FF ... 00 00.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "list/basic_listing.h"
#include "list/extract.h"
#include "analysis/programs.h"
#include "list/report.h"

namespace {

void require(bool condition) {
    if (!condition) abort();
}

bool ends_with(const std::string& s, const char* end) {
    const std::string e = end;
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// Records of a type, a length and that many bytes (a load record's length counts its address,
// 00 to 02 meaning 256 to 258), the transfer record 02 02 lo hi last.
bool whole_load_module(const std::vector<uint8_t>& f) {
    size_t i = 0;
    while (i + 2 <= f.size()) {
        const uint8_t type = f[i];
        const size_t length = type == 0x01 && f[i + 1] < 3 ? f[i + 1] + 256u : f[i + 1];
        if (type == 0x02) return length == 2 && i + 4 == f.size();
        if ((type != 0x01 && type != 0x05) || length == 0) return false;
        i += 2 + length;
    }
    return false;
}

void check_extraction(const korvel::FileReport& file, bool keep_speed, korvel::Speed speed) {
    const korvel::Extraction x = korvel::extract_programs(file, keep_speed, speed);
    for (const korvel::ExtractedFile& f : x.files) {
        require(!f.name.empty() && f.name.find('/') == std::string::npos && f.name.find('\\') == std::string::npos);
        if (ends_with(f.name, ".cmd")) require(whole_load_module(f.bytes));
        if (ends_with(f.name, ".bas")) {
            require(f.bytes.size() >= 3 && f.bytes[0] == 0xFF);
            require(f.bytes[f.bytes.size() - 1] == 0 && f.bytes[f.bytes.size() - 2] == 0);
        }
        if (ends_with(f.name, ".cas")) {
            const std::vector<korvel::TapeSection> sections = korvel::find_sections(f.bytes.data(), f.bytes.size());
            require(!sections.empty() && sections[0].leader_bit == 0);
        }
    }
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
        for (size_t k = 0; k < p.data.bytes.size(); ++k) {
            const uint64_t bit = korvel::byte_bit(p.data, k);
            require(bit >= p.section.data_begin_bit && bit + 8 <= p.section.data_end_bit);
        }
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
        // A program that may be hidden in the bytes after the end lies in them, and is damage.
        const int64_t own = static_cast<int64_t>(p.data.bytes.size() - p.trailing_bytes);
        for (const korvel::Problem& problem : p.problems) {
            if (problem.text.rfind("a program may be hidden here", 0) != 0) continue;
            require(problem.damage && p.state != korvel::STATE_INTACT);
            require(problem.byte >= own && problem.byte < static_cast<int64_t>(p.data.bytes.size()));
        }
        if (p.type == korvel::TYPE_BASIC) korvel::basic_listing(p);
        korvel::hex_dump(p.data.bytes);
        previous_end = p.section.data_end_bit;
    }
    korvel::text_report(file);
    check_extraction(file, true, korvel::SPEED_1500);
    check_extraction(file, false, korvel::SPEED_500);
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
