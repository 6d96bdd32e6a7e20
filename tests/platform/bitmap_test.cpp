// The bitmap's BMP writer: headers, pixel order, row padding.
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "webdb/platform/bitmap.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

TEST(Bitmap, WritesBottomUpRowsPaddedToFourBytes) {
  TBitmap bmp(2, 2);
  bmp.SetPixel(0, 0, 0xFF0000);  // top-left red
  bmp.SetPixel(1, 1, 0x0000FF);  // bottom-right blue
  TMemoryStream s;
  bmp.SaveToStream(s);
  const std::string& b = s.Bytes();
  ASSERT_EQ(b.size(), 54u + 2 * 8);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(bytes::LoadLE<uint32_t>(b.data() + 2), b.size());
  EXPECT_EQ(bytes::LoadLE<uint32_t>(b.data() + 10), 54u);
  EXPECT_EQ(bytes::LoadLE<uint32_t>(b.data() + 14), 40u);
  EXPECT_EQ(bytes::LoadLE<int32_t>(b.data() + 18), 2);
  EXPECT_EQ(bytes::LoadLE<int32_t>(b.data() + 22), 2);
  EXPECT_EQ(bytes::LoadLE<uint16_t>(b.data() + 28), 24);
  // Bottom row first: black, blue (B G R), 2 padding bytes; then red, black.
  EXPECT_EQ(b.substr(54), std::string("\0\0\0\xFF\0\0\0\0" "\0\0\xFF\0\0\0\0\0", 16));
}

TEST(Bitmap, SizeAndPixelRangesAreChecked) {
  TBitmap bmp;
  TMemoryStream s;
  bmp.SaveToStream(s);
  EXPECT_EQ(s.Size(), 54);
  EXPECT_THROW(bmp.SetSize(-1, 1), EArgumentOutOfRange);
  bmp.SetSize(1, 1);
  EXPECT_THROW(bmp.SetPixel(1, 0, 0), EArgumentOutOfRange);
  EXPECT_EQ(bmp.Pixel(0, 0), 0u);
}

} // namespace
} // namespace webdb
