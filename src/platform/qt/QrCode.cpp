/*
 * Encodes text with libqrencode and copies its module grid into a one-bit image with a blank
 * border. image() then enlarges that image by a whole factor, with nearest-neighbour scaling.
 */
#include "platform/qt/QrCode.h"

#include <qrencode.h>

#include <memory>

namespace sayloom::QrCode {

QImage modules(const std::string& text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                       &QRcode_free);
  // Encoding fails when the text does not fit any QR version or memory runs out.
  if (!code) return {};
  const int width = code->width;
  // Example: a 21-module code gives 21 + 2·4 = 29 pixels a side.
  const int side = width + 2 * quietZone;
  QImage out(side, side, QImage::Format_Mono);
  if (out.isNull()) return {};
  out.setColor(0, qRgb(255, 255, 255));
  out.setColor(1, qRgb(0, 0, 0));
  // Colour index 0 is white, so the fill leaves the whole image blank, quiet zone included.
  out.fill(0);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // libqrencode sets the low bit of each module byte for a dark module; the other bits carry
      // encoder details and are ignored.
      if (code->data[y * width + x] & 1) out.setPixel(x + quietZone, y + quietZone, 1);
    }
  }
  return out;
}

QImage image(const std::string& text, int scale) {
  QImage small = modules(text);
  if (small.isNull() || scale < 1) return {};
  // Fast transformation copies pixels without smoothing, keeping module edges sharp; for example,
  // 29 pixels at scale 8 become 232.
  return small.scaled(small.width() * scale, small.height() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace sayloom::QrCode
