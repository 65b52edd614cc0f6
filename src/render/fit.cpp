// Fitting: the picture decoded and shrunk to the edge limit, encoded again in
// its own format, then as WebP at ever smaller edges until it is within the
// byte limit.
#include "render/fit.hpp"

#include <algorithm>

#include "render/detail/codecs.hpp"

namespace veltra::render {

namespace {

Result<FittedImage> fitDecoded(DecodedImage decoded) {
  FittedImage first;
  const Picture& p = decoded.picture;
  switch (decoded.format) {
    case ImageFormat::JPEG: {
      VELTRA_ASSIGN_OR_RETURN(first.bytes, detail::encodeJpeg(p));
      first.extension = "jpg";
      break;
    }
    case ImageFormat::PNG: {
      VELTRA_ASSIGN_OR_RETURN(first.bytes, detail::encodePngPicture(p));
      first.extension = "png";
      break;
    }
    case ImageFormat::WebP: {
      VELTRA_ASSIGN_OR_RETURN(first, EncodeWebP(p));
      break;
    }
  }
  first.width = p.width;
  first.height = p.height;
  if (first.bytes.size() <= kFitByteLimit) return first;
  // Too large: its bytes go before the first WebP is made, as each rejected
  // WebP goes before the next.
  std::string().swap(first.bytes);

  const uint32_t w0 = p.width, h0 = p.height, m0 = std::max(w0, h0);
  uint32_t e = std::min(m0, kWebPEdgeLimit);
  if (decoded.format == ImageFormat::WebP) e = std::max<uint32_t>(1, 3 * e / 4);
  Picture current = std::move(decoded.picture);
  while (true) {
    uint32_t w = w0, h = h0;
    if (m0 > e) FitSize(w0, h0, e, w, h);
    if (w != current.width || h != current.height) current = Resample(current, w, h);
    {
      VELTRA_ASSIGN_OR_RETURN(FittedImage webp, EncodeWebP(current));
      if (webp.bytes.size() <= kFitByteLimit) return webp;
    }
    if (e == 1) return Errorf("cannot fit the image within {} bytes", kFitByteLimit);
    e = 3 * e / 4;
    if (e == 0) e = 1;
  }
}

}  // namespace

Result<FittedImage> FitImage(std::string_view bytes, uint32_t edge) {
  if (edge == 0) return New("the edge limit must be positive");
  VELTRA_ASSIGN_OR_RETURN(DecodedImage decoded, DecodeBounded(bytes, edge));
  return fitDecoded(std::move(decoded));
}

Result<FittedImage> FitImage(std::string&& bytes, uint32_t edge) {
  if (edge == 0) return New("the edge limit must be positive");
  VELTRA_ASSIGN_OR_RETURN(DecodedImage decoded, DecodeBounded(bytes, edge));
  std::string().swap(bytes);  // decoded: the file is not needed again
  return fitDecoded(std::move(decoded));
}

}  // namespace veltra::render
