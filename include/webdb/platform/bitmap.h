// A minimal bitmap: width, height and 24-bit colour pixels, written as a Windows BMP file.
#pragma once

#include <cstdint>
#include <vector>

#include "webdb/platform/object.h"
#include "webdb/platform/stream.h"

namespace webdb {

class TBitmap : public TObject {
public:
  TBitmap() = default;
  TBitmap(int width, int height) { SetSize(width, height); }

  // Resizes to width x height (each 0 or more), every pixel black.
  void SetSize(int width, int height);
  [[nodiscard]] int Width() const { return width_; }
  [[nodiscard]] int Height() const { return height_; }
  // Colour as 0xRRGGBB; (0, 0) is the top-left pixel. Out-of-range coordinates raise.
  void SetPixel(int x, int y, uint32_t rgb);
  [[nodiscard]] uint32_t Pixel(int x, int y) const;

  // Writes the bitmap at the stream's position in the BMP file format: file header,
  // 40-byte info header, 24 bits per pixel, rows bottom-up, each padded to 4 bytes.
  void SaveToStream(TStream& stream) const;

private:
  [[nodiscard]] size_t IndexOf(int x, int y) const;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;
};

} // namespace webdb
