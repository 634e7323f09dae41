#pragma once
// The application's pictures ("rec_on.png", "vumeter.png", ...) by name, drawn for a device
// pixel ratio (QVPictureArtwork) and kept for the next call with the same name and ratio. A
// name without a picture gives a null image. The image's devicePixelRatio() is the ratio asked
// for; its size in points is deviceIndependentSize(). Main thread.

#include <QImage>
#include <QString>

QImage QVImageNamed(const QString& name, qreal devicePixelRatio = 1.0);
