#pragma once
// The application's pictures (transport symbols, the spectrum button, the level-meter dial),
// drawn by code at any device pixel ratio: at ratio r a picture of w x h points is an image of
// ceil(w r) x ceil(h r) pixels whose devicePixelRatio() is r, so every screen gets its own
// sharp rendering instead of a scaled copy of another's. Names as the views use them
// ("rec_on.png", "vumeter.png", ...). Needs the Qt GUI application (fonts).

#include <QImage>
#include <QString>
#include <QStringList>

class QVPictureArtwork {
public:
    static QStringList names();
    // The picture at `ratio` device pixels per point; null for an unknown name or a ratio
    // that is not positive, finite and at most 16.
    static QImage render(const QString& name, qreal ratio);
};
