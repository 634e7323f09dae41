// Writes the application's pictures (views/QVPictureArtwork) as PNG files into the folder given
// as the first argument, at each device pixel ratio given after it (default 1 and 2; the files
// of a ratio other than 1 are named name@<ratio>x.png). For looking at them: the program draws
// them itself at the screen's ratio. Run through resources/render-pictures.

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>

#include "views/QVPictureArtwork.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [RATIO...]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QList<double> ratios;
    for (int i = 2; i < argc; ++i)
        ratios << std::atof(argv[i]);
    if (ratios.isEmpty())
        ratios = {1.0, 2.0};
    bool ok = true;
    for (double ratio : ratios) {
        for (const QString& name : QVPictureArtwork::names()) {
            const QImage image = QVPictureArtwork::render(name, ratio);
            QString file = name;
            if (ratio != 1.0)
                file.replace(QLatin1String(".png"), QStringLiteral("@%1x.png").arg(ratio));
            const QString path = out + QLatin1Char('/') + file;
            if (image.isNull() || !image.save(path, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ok = false;
            }
        }
    }
    return ok ? 0 : 1;
}
