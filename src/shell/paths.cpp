/*
 * Works on names as text; the only look at the disk is the folder test passed in by the caller.
 * Both path functions split a name, fill in or replace its parts and join them again.
 */
#include "paths.h"

namespace korvel {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string cut(const std::string& s) { return s.size() > MAX_COMPONENT ? s.substr(0, MAX_COMPONENT) : s; }

}  // namespace

PathParts split_path(const std::string& name, LeadByteTest is_lead_byte) {
    PathParts parts;
    size_t start = 0;
    if (name.size() >= 2 && name[1] == ':') {
        parts.drive = name.substr(0, 2);
        start = 2;
    }

    const size_t npos = std::string::npos;
    size_t after_separator = npos;  // position just after the last separator
    size_t last_dot = npos;
    for (size_t i = start; i < name.size(); ++i) {
        const char c = name[i];
        // In a double-byte code page a trail byte can equal a backslash, so the pair is skipped
        // whole. A lead byte at the very end is treated as a plain character.
        if (is_lead_byte && is_lead_byte(static_cast<unsigned char>(c)) && i + 1 < name.size()) {
            ++i;  // the trail byte is never a separator or a dot
            continue;
        }
        if (is_separator(c)) after_separator = i + 1;
        else if (c == '.') last_dot = i;
    }

    size_t file_start = start;
    if (after_separator != npos) {
        parts.dir = cut(name.substr(start, after_separator - start));
        file_start = after_separator;
    }
    // A dot inside a folder name is no extension: "a.b\tape" has none. "tape." has the extension
    // ".", so no default is added to it.
    if (last_dot != npos && last_dot >= file_start) {
        parts.base_name = cut(name.substr(file_start, last_dot - file_start));
        parts.ext = cut(name.substr(last_dot));
    } else {
        parts.base_name = cut(name.substr(file_start));
    }
    return parts;
}

std::string join_path(const PathParts& parts) {
    std::string path;
    if (!parts.drive.empty()) {
        path += parts.drive[0];
        path += ':';
    }
    if (!parts.dir.empty()) {
        path += parts.dir;
        // A folder cut to MAX_COMPONENT may have lost its last separator; one is put back to keep
        // the file name apart.
        if (!is_separator(parts.dir.back())) path += '\\';
    }
    path += parts.base_name;
    if (!parts.ext.empty()) {
        if (parts.ext[0] != '.') path += '.';
        path += parts.ext;
    }
    return path;
}

std::string input_path(const RunOptions& options, LeadByteTest is_lead_byte) {
    PathParts parts = split_path(options.input_name, is_lead_byte);
    if (parts.ext.empty()) parts.ext = DEFAULT_INPUT_EXT;
    return join_path(parts);
}

std::string output_path(const RunOptions& options, LeadByteTest is_lead_byte, const FolderTest& folders) {
    PathParts parts;
    if (options.name_count >= 2) {
        const std::string& name = options.output_name;
        parts = split_path(name, is_lead_byte);
        const bool no_file_part = parts.base_name.empty() && parts.ext.empty();
        const bool ends_in_separator = !parts.dir.empty() && no_file_part;
        // With the input "x\a.wav" and a backslash as separator, an existing folder "out" is first
        // split as a file name, then again as "out\", and gives "out\a.cas".
        if (ends_in_separator || (!name.empty() && folders.is_folder && folders.is_folder(name))) {
            // The folder keeps its spelling (a drive alone, "C:", stays its current folder); the
            // file in it is the one a single name would give.
            if (!no_file_part) parts = split_path(name + folders.separator, is_lead_byte);
            parts.base_name = split_path(options.input_name, is_lead_byte).base_name;
            parts.ext = DEFAULT_OUTPUT_EXT;
        } else if (parts.ext.empty()) {
            parts.ext = DEFAULT_OUTPUT_EXT;
        }
    } else {
        // Drive and folder of the input are kept, so "x\a.wav" becomes "x\a.cas".
        parts = split_path(options.input_name, is_lead_byte);
        parts.ext = DEFAULT_OUTPUT_EXT;
    }
    return join_path(parts);
}

}  // namespace korvel
