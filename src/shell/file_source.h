// The byte source over the open input file: reads with fread, skips with relative seeks, or by
// reading and dropping the bytes when the input cannot seek (a pipe, a FIFO).
#pragma once

#include <cstdio>

#include "../input/byte_source.h"

namespace korvel {

// A source over `file`, open for binary reading; the caller keeps the file and closes it.
ByteSource file_source(FILE* file);

}  // namespace korvel
