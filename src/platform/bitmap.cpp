// The bitmap and its BMP file writer.
#include "webdb/platform/bitmap.h"

#include <string>

#include "platform/byte_order.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

// Negative sizes raise and leave the bitmap as it was; zero is allowed and gives an empty bitmap.
// Any successful call discards the old pixels and sets every pixel to 0.
void TBitmap::SetSize(int width, int height) {
  if (width < 0 || height < 0)
    throw EArgumentOutOfRange("TBitmap.SetSize: " + std::to_string(width) + " x " + std::to_string(height));
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

// Pixels are stored row by row, so with width 10 the pixel (3, 2) is at 2 * 10 + 3 = 23. Any
// coordinate outside the bitmap raises rather than reaching the vector.
size_t TBitmap::IndexOf(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    throw EArgumentOutOfRange("TBitmap: pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                              ") outside " + std::to_string(width_) + " x " + std::to_string(height_));
  return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
}

// Only the low 24 bits are kept, so 0xFF123456 is stored as 0x123456. This matches the three bytes
// per pixel that SaveToStream writes.
void TBitmap::SetPixel(int x, int y, uint32_t rgb) { pixels_[IndexOf(x, y)] = rgb & 0xFFFFFF; }
uint32_t TBitmap::Pixel(int x, int y) const { return pixels_[IndexOf(x, y)]; }

void TBitmap::SaveToStream(TStream& stream) const {
  // Each BMP row is padded to a multiple of 4 bytes. For width 5 that is 15 + 3 = 18, and masking
  // gives 16.
  const uint32_t row = (static_cast<uint32_t>(width_) * 3 + 3) & ~3u;
  const uint32_t image = row * static_cast<uint32_t>(height_);
  std::string out;
  // 54 is the 14-byte file header plus the 40-byte info header, so the pixel data starts right
  // after them.
  out.reserve(54 + image);
  out += "BM";
  bytes::AppendLE<uint32_t>(out, 54 + image);  // file size
  bytes::AppendLE<uint32_t>(out, 0);           // reserved
  bytes::AppendLE<uint32_t>(out, 54);          // offset of the pixels
  bytes::AppendLE<uint32_t>(out, 40);          // info header size
  bytes::AppendLE<int32_t>(out, width_);
  bytes::AppendLE<int32_t>(out, height_);      // positive: rows bottom-up
  bytes::AppendLE<uint16_t>(out, 1);           // planes
  bytes::AppendLE<uint16_t>(out, 24);          // bits per pixel
  bytes::AppendLE<uint32_t>(out, 0);           // no compression
  bytes::AppendLE<uint32_t>(out, image);
  bytes::AppendLE<int32_t>(out, 2835);         // 72 dpi, in pixels per metre
  bytes::AppendLE<int32_t>(out, 2835);
  bytes::AppendLE<uint32_t>(out, 0);           // colours used
  bytes::AppendLE<uint32_t>(out, 0);           // important colours
  // The last row is written first, because the positive height in the header means rows run
  // bottom-up.
  for (int y = height_ - 1; y >= 0; --y) {
    const size_t start = out.size();
    for (int x = 0; x < width_; ++x) {
      const uint32_t c = pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
      // A 24-bit BMP stores each pixel as blue, green, red, which is the reverse of the 0xRRGGBB
      // value.
      out += static_cast<char>(c & 0xFF);          // blue
      out += static_cast<char>((c >> 8) & 0xFF);   // green
      out += static_cast<char>((c >> 16) & 0xFF);  // red
    }
    // This pads the row with zero bytes up to `row`; width 5 writes 15 bytes and then 1 pad byte.
    out.append(row - (out.size() - start), '\0');
  }
  stream.WriteString(out);
}

} // namespace webdb
