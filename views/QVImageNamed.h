#pragma once
// The application's pictures ("rec_on.png", "vumeter.png", ...) by name, from Qt's resource
// system. A name without a picture gives a null image. One point per pixel. Main thread.

#include <QImage>
#include <QString>

QImage QVImageNamed(const QString& name);
