// The CAS file: the tape image built while decoding (decoder/cas_image.h), written as it is.
#pragma once

#include <cstddef>
#include <cstdio>

#include "../decoder/cas_image.h"

namespace korvel {

// Asked before each piece of an output is written: whether to go on. Null: always. Run control
// ends a write here when the run is being stopped.
struct WriteCheck {
    bool (*go_on)(void* user_data) = nullptr;
    void* user_data = nullptr;
};

// The bytes written at a time between two checks: a tape image is written in a few pieces, a
// debug trace of an hour's recording in a few hundred.
constexpr size_t WRITE_PIECE_BYTES = size_t{1} << 20;

// Writes `size` bytes to `out` in pieces of WRITE_PIECE_BYTES, asking `check` before each, and
// flushes. True when every byte reached the file; false when a write or the flush failed or the
// check said to stop.
bool write_pieces(FILE* out, const unsigned char* bytes, size_t size, const WriteCheck& check);

// Writes the whole image to `out` (open for binary writing; the caller closes it). True when
// every byte reached the file.
bool write_cas_file(const CasImage& image, FILE* out, const WriteCheck& check = WriteCheck());

}  // namespace korvel
