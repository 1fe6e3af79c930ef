/*
 * Reads a picture file into memory up to a size limit, decodes it with Qt, refuses pictures with a
 * side over MAX_WATERMARK_SIDE, converts them to 32-bit ARGB and scales every pixel's alpha by a
 * factor.
 */
#include "WaterMarkImage.h"

#include "platform/files.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cmath>

QImage LoadWaterMark(const std::string& path, float opacityFactor)
{
    const std::optional<std::vector<uint8_t>> bytes = platform::ReadRegularFile(path, MAX_WATERMARK_FILE_BYTES);
    if (!bytes)
        return {};
    // fromRawData does not copy; bytes outlives data, buffer and reader, which all end with this
    // function.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()),
                                              static_cast<qsizetype>(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header size is checked first so an oversized picture is refused before decoding; when
    // the format gives no size, the decoded picture is checked instead.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > MAX_WATERMARK_SIDE || size.height() > MAX_WATERMARK_SIDE))
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.width() > MAX_WATERMARK_SIDE || image.height() > MAX_WATERMARK_SIDE)
        return {};
    // Non-premultiplied ARGB lets ScaleAlpha change alpha alone without touching the colour
    // channels.
    image = image.convertToFormat(QImage::Format_ARGB32);
    ScaleAlpha(image, opacityFactor);
    return image;
}

void ScaleAlpha(QImage& image, float factor)
{
    if (image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const float usable = std::isnan(factor) ? 0.0f : std::clamp(factor, 0.0f, 255.0f);
    if (usable == 1.0f)
        return;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Example: alpha 200 with factor 0.5 becomes 100; factors above 1 can give more than
            // 255, which is capped here.
            const float alpha = std::min(255.0f, std::round(static_cast<float>(qAlpha(row[x])) * usable));
            row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), static_cast<int>(alpha));
        }
    }
}
