/*
 * Writes a tape image to an open file piece by piece, asking the caller's check before each piece
 * and before the flush, so that a long write can be stopped.
 */
#include "cas_file.h"

namespace korvel {

bool write_pieces(FILE* out, const unsigned char* bytes, size_t size, const WriteCheck& check) {
    size_t done = 0;
    while (done < size) {
        if (check.go_on && !check.go_on(check.user_data)) return false;
        const size_t want = size - done < WRITE_PIECE_BYTES ? size - done : WRITE_PIECE_BYTES;
        if (fwrite(bytes + done, 1, want, out) != want) return false;
        done += want;
    }
    if (check.go_on && !check.go_on(check.user_data)) return false;
    // Buffered bytes may fail only now, so success waits for the flush.
    return fflush(out) == 0;
}

bool write_cas_file(const CasImage& image, FILE* out, const WriteCheck& check) {
    return write_pieces(out, image.storage, image.length, check);
}

}  // namespace korvel
