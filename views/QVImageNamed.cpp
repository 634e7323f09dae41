#include "views/QVImageNamed.h"

#include <QHash>
#include <QPair>

#include "platform/QVThreadCheck.h"
#include "views/QVPictureArtwork.h"

QImage QVImageNamed(const QString& name, qreal devicePixelRatio) {
    QV_ASSERT_MAIN_THREAD();
    // A handful of names at one or two ratios (a window moved to another screen): the cache
    // stays small.
    static QHash<QPair<QString, qreal>, QImage> cache;
    const QPair<QString, qreal> key(name, devicePixelRatio);
    auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    QImage image = QVPictureArtwork::render(name, devicePixelRatio);
    cache.insert(key, image);
    return image;
}
