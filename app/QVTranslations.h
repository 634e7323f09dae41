#pragma once
// Quon's own translation and Qt's (the texts of the standard dialogs: QFileDialog's labels and
// buttons, QMessageBox's standard buttons, shortcut names), for the user's language.
//
// Install once at start-up, right after the QApplication is made and before any window or text
// is: a text takes its language when it is made. Main thread.
//
// The user's languages are the locale's uiLanguages() in order of preference (for the system
// locale: LANGUAGE, else LC_ALL, LC_MESSAGES, LANG). The first one that is English (the
// language the texts are written in; also "C" and "POSIX") or that Quon has a translation for
// decides, so "en_GB:de" stays English and "fr:de" is German when there is no French. With no
// match the texts stay English. Qt's translation is loaded for the chosen language only, so the
// standard dialogs never speak another language than the windows; a missing one (the Debian
// package qt6-translations-l10n) leaves them in English.

#include <QLocale>
#include <QString>

class QVTranslations {
public:
    // Installs the translators on the application. Returns the language of the translation
    // installed ("de_DE"), or an empty string when the texts stay English.
    static QString install(const QLocale& locale = QLocale());

    // Quon's compiled translations (quon_<language>.qm) are embedded here, as Qt resources.
    static constexpr const char* kResourceFolder = ":/i18n";
};
