/*
 * Turns a picture into an uncompressed TIFF with one 16-bit channel. It converts the picture if
 * needed, opens the file, sets the tags and then writes row by row. Each failure it detects
 * returns its own text.
 */
#include "mainwindow/tiffwrite.h"

#include <tiffio.h>

#include <QtCore/QFile>
#include <algorithm>
#include <memory>
#include <vector>

QString writeTiff16(const QString& path, const QImage& source) {
    const QImage image = source.format() == QImage::Format_Grayscale16
                             ? source
                             : source.convertToFormat(QImage::Format_Grayscale16);
    // Tested before the file is opened, so a missing picture neither creates nor empties a file.
    if (image.isNull()) return QStringLiteral("no picture");
    const QByteArray name = QFile::encodeName(path);
    // The deleter closes the file on each return below.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(name.constData(), "w"), TIFFClose);
    if (!tif) return QStringLiteral("cannot open the file for writing");
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width()));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height()));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size follows from the bytes in a row, so width, bits and samples must be
    // set before this.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    for (int r = 0; r < image.height(); ++r) {
        // libtiff wants a writable buffer; the row is copied.
        std::vector<uint16_t> line(static_cast<std::size_t>(image.width()));
        // QImage pads rows to 4 bytes, so each row is fetched by itself: 5 pixels are 10 bytes in
        // a 12-byte row.
        const auto* src = reinterpret_cast<const uint16_t*>(image.constScanLine(r));
        std::copy(src, src + image.width(), line.begin());
        if (TIFFWriteScanline(tif.get(), line.data(), static_cast<uint32_t>(r), 0) < 0)
            return QStringLiteral("writing row %1 failed").arg(r);
    }
    // TIFFClose returns nothing, so a late write error has to be caught here.
    if (!TIFFFlush(tif.get())) return QStringLiteral("cannot finish the file");
    return QString();
}
