#pragma once
// The watermark picture, ready to be drawn over frames.

#include <QImage>

#include <string>

// Image files larger than this are not read; decoded pictures with a side larger than this
// are refused.
constexpr std::size_t MAX_WATERMARK_FILE_BYTES = 64u << 20;
constexpr int MAX_WATERMARK_SIDE = 8192;

// Loads a BMP, JPEG or PNG file and multiplies its alpha by opacityFactor (1.0 unchanged,
// 0.5 half transparent, 0.0 invisible; the result is clamped to 0 .. 1, and a factor that is
// not a number counts as 0). A null image when the file cannot be read or decoded.
QImage LoadWaterMark(const std::string& path, float opacityFactor);

// The colour-matrix pass that scales alpha (the identity matrix with the factor at [3][3]).
void ScaleAlpha(QImage& image, float factor);
