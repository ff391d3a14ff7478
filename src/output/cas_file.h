// The CAS file: the tape image built while decoding (decoder/cas_image.h), written as it is.
#pragma once

#include <string>

#include "../decoder/cas_image.h"

namespace korvel {

enum CasWriteResult {
    CAS_WRITTEN,      // the whole image is in the file and the file is closed
    CAS_NOT_CREATED,  // the file could not be created; nothing was written
    CAS_NOT_WRITTEN,  // the file was created but the write or the close failed
};

// Creates or truncates `path` (mode "w+b") and writes the whole image with one write.
CasWriteResult write_cas_file(const CasImage& image, const std::string& path);

}  // namespace korvel
