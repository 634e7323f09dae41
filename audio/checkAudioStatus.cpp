#include "audio/checkAudioStatus.h"

#include "platform/QVErrorAlert.h"
#include "platform/QVLocalize.h"

#include <QString>

#include <cstdio>
#include <cstring>

std::string audioStatusCodeText(OSStatus status)
{
    const auto bits = static_cast<uint32_t>(status);
    char chars[4];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        chars[i] = static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
        printable = printable && chars[i] >= 0x20 && chars[i] <= 0x7E;
    }
    if (printable)
        return std::string("'") + std::string(chars, 4) + "'";
    return std::to_string(status);
}

bool checkAudioStatus(OSStatus status, const char* operation)
{
    if (status == kAudioNoErr)
        return true;
    const std::string code = audioStatusCodeText(status);
    std::fprintf(stderr, "Error: %s (%s)\n", operation, code.c_str());
    std::fflush(stderr);
    if (status == kAudioFileUnspecifiedError) {
        showErrorAlert(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "File Format Error")),
                       QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "The file is of an unsupported format.")));
    } else {
        // Filled by position, never as a printf format: the operation text may hold a '%'.
        QString text =
            QString::fromStdString(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "Core Audio returned the error: %s (%s)")));
        const qsizetype first = text.indexOf(QLatin1String("%s"));
        if (first >= 0)
            text.replace(first, 2, QString::fromUtf8(operation));
        const qsizetype second = text.indexOf(QLatin1String("%s"), first < 0 ? 0 : first + qsizetype(std::strlen(operation)));
        if (second >= 0)
            text.replace(second, 2, QString::fromStdString(code));
        showErrorAlert(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "Core Audio Error")), text.toStdString());
    }
    return false;
}
