/*
 * Puts the program's texts into the user's language by hanging translators on the application. The
 * preferred languages are tried in order, and the search ends at the first that is English or has
 * a Quon translation. A Qt translation alone decides nothing, and its absence does not undo the
 * choice.
 */
#include "app/QVTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {

bool isSourceLanguage(const QString& tag)
{
    return tag == QLatin1String("C") || tag == QLatin1String("POSIX") ||
           QLocale(tag).language() == QLocale::English;
}

// Loads "<prefix>_<tag>.qm" from folder; QTranslator falls back from "de_Latn_DE" to "de_Latn"
// and "de".
std::unique_ptr<QTranslator> loadTranslator(const QString& prefix, QString tag, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    // uiLanguages() writes "de-DE", but QTranslator::load shortens a name only at "_" and ".". As
    // "quon_de_DE" it can fall back to "quon_de"; with the hyphen the next shorter name would be
    // just "quon".
    tag.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (!translator->load(prefix + QLatin1Char('_') + tag, folder))
        return nullptr;
    return translator;
}

}  // namespace

QString QVTranslations::install(const QLocale& locale)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return QString();
    for (const QString& tag : locale.uiLanguages()) {
        if (isSourceLanguage(tag))
            return QString();
        std::unique_ptr<QTranslator> own = loadTranslator(QStringLiteral("quon"), tag, QLatin1String(kResourceFolder));
        if (!own)
            continue;
        // The translator installed last is asked first: Quon's own texts before Qt's.
        std::unique_ptr<QTranslator> qt =
            loadTranslator(QStringLiteral("qtbase"), tag, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        if (qt) {
            qt->setParent(app);
            QCoreApplication::installTranslator(qt.release());
        }
        // Read before release() empties the pointer. installTranslator takes no ownership, so the
        // application becomes the parent and deletes the translator.
        const QString language = own->language();
        own->setParent(app);
        QCoreApplication::installTranslator(own.release());
        return language;
    }
    return QString();
}
