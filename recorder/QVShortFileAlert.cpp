/*
 * Builds the texts of the alert: frame counts become seconds, and these become clock-style lengths
 * set into translated sentences.
 */
#include "recorder/QVShortFileAlert.h"

#include <QCoreApplication>

#include <cmath>

QString QVFormatFileLength(double seconds, bool withHours)
{
    // Casting a NaN or an infinity to an integer is undefined, so those become 0 first, as do
    // negative lengths.
    const auto whole = static_cast<uint64_t>(std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0.0);
    const uint64_t s = whole % 60;
    // 3725.9 seconds give 62:05 here and 1:02:05 with hours.
    if (!withHours)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(whole / 3600).arg(whole / 60 % 60, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

QVShortFileAlert QVShortFileAlertFor(const QString& name, uint64_t framesRead, uint64_t framesPromised, bool import)
{
    constexpr double kRate = 44100.0;
    const double promised = static_cast<double>(framesPromised) / kRate;
    // The promised length decides for both: 65 s read of 3700 s shows as 0:01:05 of 1:01:40.
    const bool hours = promised >= 3600.0;
    QVShortFileAlert alert;
    // One arg call fills all three places in a single pass, so a "%2" within the file name stays
    // as it is.
    alert.message = QCoreApplication::translate("QVShortFileAlert", "The file “%1” ends early: only %2 of %3 could be read.")
                        .arg(name, QVFormatFileLength(static_cast<double>(framesRead) / kRate, hours),
                             QVFormatFileLength(promised, hours));
    alert.informative = import ? QCoreApplication::translate("QVShortFileAlert", "The part that could be read has been imported.")
                               : QCoreApplication::translate("QVShortFileAlert", "The part that could be read has been opened.");
    return alert;
}
