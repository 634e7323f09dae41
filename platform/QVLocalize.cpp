/*
 * Asks Qt's translator for the text and returns it as UTF-8.
 */
#include "platform/QVLocalize.h"

#include <QCoreApplication>

std::string QVLocalizedString(const char* english)
{
    return QCoreApplication::translate("Quon", english).toStdString();
}
