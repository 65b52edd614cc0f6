// What the decoders, the encoders and the fitting share: libjpeg's error
// manager (the message kept, nothing written to standard error, a jump back
// to the caller's setjmp) and the encoders that keep a picture's own format.
#pragma once

// jpeglib.h uses FILE and size_t without including their headers.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <string>

#include "platform/error.hpp"
#include "render/fit.hpp"

namespace veltra::render::detail {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit: keeps the message and jumps to err->jump.
void jpegErrorExit(j_common_ptr cinfo);
// libjpeg's output_message: drops warnings.
void jpegOutput(j_common_ptr);

// The picture as an 8-bit RGB JPEG of quality kJpegQuality (alpha dropped,
// grey spread).
Result<std::string> encodeJpeg(const Picture& p);
// The picture as a PNG in its own channels and depth.
Result<std::string> encodePngPicture(const Picture& p);

}  // namespace veltra::render::detail
