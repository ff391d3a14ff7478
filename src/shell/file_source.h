// The input file at the file edge: its owner, and the pipeline's hooks over it (InputHooks);
// the byte source over the open file reads with fread, skips with relative seeks, or by
// reading and dropping the bytes when the input cannot seek (a pipe, a FIFO); a regular file is
// also read at offsets, by several threads at once (file_source_posix.cpp, file_source_win.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "../input/byte_source.h"

namespace korvel {

// The input file, open for binary reading: closed by the outcome that closes it, or else when its
// owner goes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path) {
        file_ = fopen(path.c_str(), "rb");
        return file_ != nullptr;
    }
    void close() {
        if (file_) fclose(file_);
        file_ = nullptr;
    }
    FILE* file() const { return file_; }

private:
    FILE* file_ = nullptr;
};

// The pipeline's access to the input through `input`, which must outlive the reading: it opens
// the named file into *input, reads it through file_source, and closes it.
InputHooks file_input(InputFile* input);

// A source over `file`, open for binary reading; the caller keeps the file and closes it.
ByteSource file_source(FILE* file);

// The platform's half: whether `file` can be read at offsets (a regular file, not a pipe, a FIFO
// or a terminal), and such a read, from `offset` bytes past the stream's position, which it does
// not move (ByteSource::read_at).
bool can_read_at(FILE* file);
size_t read_file_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset);

}  // namespace korvel
