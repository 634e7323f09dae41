#pragma once
// User-visible texts are looked up by their English text; with no translation loaded the
// English text itself is returned. Any thread.
//
// The texts belong to the translation context "Quon". Call sites pass the literal through
// QT_TRANSLATE_NOOP("Quon", "...") (a no-op from <QtGlobal>) so that lupdate finds it:
//     QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "File Format Error"))

#include <string>

std::string QVLocalizedString(const char* english);
