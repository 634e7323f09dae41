#pragma once
// The alert for a file that ends before the length its header states (a file cut off while it
// was copied or written): what could be read is opened or imported, and this tells how much of
// it that is. Main thread (translated texts).

#include <QString>

#include <cstdint>

struct QVShortFileAlert {
    QString message;
    QString informative;
};

// A length as the alert shows it: M:SS, or H:MM:SS from an hour on; seconds cut down, never
// rounded up (a file 0.6 s long holds no whole second).
QString QVFormatFileLength(double seconds, bool withHours);

// The alert for the file named name of which framesRead of framesPromised (both at 44100 Hz)
// could be read, opened or (import) imported. Both lengths are shown with hours when the
// promised one reaches an hour.
QVShortFileAlert QVShortFileAlertFor(const QString& name, uint64_t framesRead, uint64_t framesPromised, bool import);
