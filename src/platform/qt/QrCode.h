#pragma once
// QR codes as images, made with libqrencode (byte mode, error correction
// level M, the smallest version that holds the text).
#include <QImage>

#include <string>

namespace sayloom::QrCode {

// Modules around the code that a reader needs blank.
inline constexpr int quietZone = 4;

// One pixel a module, black on white, with the quiet zone on every side; a
// null image when the text cannot be encoded (too long, out of memory).
QImage modules(const std::string& text);
// modules(text) with each module drawn as `scale` by `scale` pixels; a null
// image when that is null.
QImage image(const std::string& text, int scale);

}  // namespace sayloom::QrCode
