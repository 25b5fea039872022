#pragma once

// Writes a 16-bit grey picture as a TIFF file through libtiff, one picture
// row per sensor row. Returns an empty text on success, else why it failed.

#include <QtCore/QString>
#include <QtGui/QImage>

QString writeTiff16(const QString& path, const QImage& image);
