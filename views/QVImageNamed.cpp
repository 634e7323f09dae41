#include "views/QVImageNamed.h"

#include <QHash>

#include "platform/QVThreadCheck.h"

static void initViewResources() {
    // The pictures live in a static library; their resource table must be registered by hand.
    Q_INIT_RESOURCE(views);
}

QImage QVImageNamed(const QString& name) {
    QV_ASSERT_MAIN_THREAD();
    static bool registered = (initViewResources(), true);
    (void)registered;
    static QHash<QString, QImage> cache;
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QImage();
    auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QImage image(QStringLiteral(":/pictures/") + name);
    if (!image.isNull()) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(1.0);
    }
    cache.insert(name, image);
    return image;
}
