#include "wildcards.h"

#include <algorithm>

namespace korvel {

namespace {

bool is_wildcard(char c) { return c == '*' || c == '?'; }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The bytes of the character that begins at `at`: a UTF-8 lead byte and its continuation bytes.
size_t character_end(const std::string& s, size_t at) {
    size_t end = at + 1;
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    return end;
}

// Names in the order of their bytes with letters folded, as the console lists them; bytes of 128
// and above after the ASCII ones.
bool folded_less(char x, char y) {
    return static_cast<unsigned char>(folded(x)) < static_cast<unsigned char>(folded(y));
}

bool case_less(const std::string& a, const std::string& b) {
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less)) return false;
    return a < b;
}

}  // namespace

bool matches_wildcards(const std::string& pattern, const std::string& name) {
    // The usual walk with one step back: the last `*` seen takes one more character on a mismatch.
    size_t p = 0, n = 0;
    size_t star = std::string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_n = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = character_end(name, n);
        } else if (p < pattern.size() && folded(pattern[p]) == folded(name[n])) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star;
            n = star_n = character_end(name, star_n);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> expand_wildcards(const std::vector<std::string>& args, const ListFolder& list_folder) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        const size_t cut = arg.find_last_of("/\\:");  // a drive's colon ends the folder part too
        const size_t file_at = cut == std::string::npos ? 0 : cut + 1;
        const std::string folder = arg.substr(0, file_at);
        const std::string file = arg.substr(file_at);
        const bool wild = !arg.empty() && arg[0] != '-' && std::any_of(file.begin(), file.end(), is_wildcard) &&
                          std::none_of(folder.begin(), folder.end(), is_wildcard);
        std::vector<std::string> names;
        if (wild && list_folder(folder, &names)) {
            std::vector<std::string> matched;
            for (const std::string& name : names) {
                if (matches_wildcards(file, name)) matched.push_back(name);
            }
            std::sort(matched.begin(), matched.end(), case_less);
            for (const std::string& name : matched) out.push_back(folder + name);
            if (!matched.empty()) continue;
        }
        out.push_back(arg);
    }
    return out;
}

}  // namespace korvel
