// The byte source over the open input file: reads with fread, skips with relative seeks, or by
// reading and dropping the bytes when the input cannot seek (a pipe, a FIFO); a regular file is
// also read at offsets, by several threads at once (file_source_posix.cpp, file_source_win.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "../input/byte_source.h"

namespace korvel {

// A source over `file`, open for binary reading; the caller keeps the file and closes it.
ByteSource file_source(FILE* file);

// The platform's half: whether `file` can be read at offsets (a regular file, not a pipe, a FIFO
// or a terminal), and such a read, from `offset` bytes past the stream's position, which it does
// not move (ByteSource::read_at).
bool can_read_at(FILE* file);
size_t read_file_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset);

}  // namespace korvel
