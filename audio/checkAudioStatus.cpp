/*
 * Turns an audio status code into a log line for developers and an alert in plain words for the
 * user. checkAudioStatus is the way in: it passes success straight through, and on failure builds
 * the log line with audioStatusCodeText, gets the alert from audioFailureText and shows it.
 * audioFailureText first splits file problems from sound-server problems, then picks a text by
 * code and, where the advice differs, by what the user was doing. The texts are English literals
 * looked up for translation when the failure happens; reasons reported by libraries are put in
 * afterwards.
 */
#include "audio/checkAudioStatus.h"

#include "platform/QVAudioFileCodecs.h"
#include "platform/QVAudioFileTypes.h"
#include "platform/QVAudioQueue.h"
#include "platform/QVErrorAlert.h"
#include "platform/QVLocalize.h"
#include "platform/QVSoundServer.h"

#include <QString>

namespace {

// QT_TRANSLATE_NOOP only marks a literal for the translation tools and yields the literal itself,
// so the English text is the key looked up here at run time. Changing a word in a literal makes a
// new key.
QString localized(const char* english)
{
    return QString::fromStdString(QVLocalizedString(english));
}

// A reason from a library, as the end of a sentence.
QString sentence(std::string reason)
{
    // Trimmed before the last character is looked at, so a reason ending in a line break gets its
    // full stop right after the last word. A blank reason stays empty, which audioFailureText
    // tests to leave the whole sentence out.
    QString text = QString::fromStdString(reason).trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

QVAudioFailureText make(const QString& message, const QString& informative)
{
    return {message.toStdString(), informative.toStdString()};
}

// A status without a case of its own gets the text about an unknown or damaged file, so a new code
// that means something else needs its own case here.
QVAudioFailureText fileFailureText(OSStatus status)
{
    // Shared by the cases below except the missing codecs, where the file itself is not at fault.
    const QString message = localized(QT_TRANSLATE_NOOP("Quon", "Quon cannot read or write the audio file."));
    switch (status) {
    case kAudioFileFileNotFoundError:
        return make(message, localized(QT_TRANSLATE_NOOP(
                                 "Quon", "The file or its folder does not exist. Check the name and choose the file again.")));
    case kAudioFilePermissionsError:
        return make(message, localized(QT_TRANSLATE_NOOP("Quon", "You do not have permission to read or change this file or "
                                                                 "folder. Choose another folder, or change the permissions "
                                                                 "in the file manager.")));
    case kAudioFileDiskFullError:
        return make(message, localized(QT_TRANSLATE_NOOP(
                                 "Quon", "There is not enough space left on the disk. Free some space, then try again.")));
    case kAudioFileIOError:
        return make(message, localized(QT_TRANSLATE_NOOP("Quon", "The system could not read or write the data. The disk "
                                                                 "may be failing or was removed; try another folder.")));
    case kAudioFileMemFullError:
        return make(message, localized(QT_TRANSLATE_NOOP(
                                 "Quon", "There is not enough memory. Close other programs, then try again.")));
    // The library's reason is filled in after the translation; put into the English text
    // beforehand, it would make a different key for each reason and no translation would match.
    case kQVAudioFileCodecsMissing:
        return make(localized(QT_TRANSLATE_NOOP("Quon", "Quon's audio-file support could not be loaded.")),
                    localized(QT_TRANSLATE_NOOP("Quon", "Opening and saving audio files need the module that came "
                                                        "with Quon: %1 Install the Quon package again."))
                        .arg(sentence(QVAudioFileCodecsFailure())));
    default:
        return make(message, localized(QT_TRANSLATE_NOOP(
                                 "Quon", "It is not an audio file of a type Quon can read, or it is damaged.")));
    }
}

}  // namespace

// 0x666D743F gives the bytes 66 6D 74 3F, all printable, so the text is 'fmt?' with its quotes.
// -50 is 0xFFFFFFCE, whose first byte 0xFF is not printable, so the text is -50.
std::string audioStatusCodeText(OSStatus status)
{
    const auto bits = static_cast<uint32_t>(status);
    char chars[4];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        // The highest byte comes first, by shifts of 24, 16, 8 and 0, so the text reads the same
        // whatever the machine's byte order.
        chars[i] = static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
        printable = printable && chars[i] >= 0x20 && chars[i] <= 0x7E;
    }
    if (printable)
        return std::string("'") + std::string(chars, 4) + "'";
    // The signed status, not bits: -50 taken from bits would print as 4294967246.
    return std::to_string(status);
}

QVAudioFailureText audioFailureText(OSStatus status, QVAudioActivity activity)
{
    // An unspecified file error gets the file text whatever the activity, so a caller that left
    // the activity at its default still shows words about a file. Other file codes depend on the
    // caller passing File; with another activity they go on to the switch below.
    if (activity == QVAudioActivity::File || status == kAudioFileUnspecifiedError)
        return fileFailureText(status);
    const bool recording = activity == QVAudioActivity::Recording;
    const bool playing = activity == QVAudioActivity::Playback;
    switch (status) {
    case kQVAudioErr_NoServer: {
        QString informative = localized(QT_TRANSLATE_NOOP(
            "Quon", "Recording and playback need PipeWire or PulseAudio running in this session. Start the sound "
                    "server (or log out and in again), then press Record or Play."));
        // The library may have given no reason; then the text ends after the advice, without an
        // introduction that leads nowhere.
        const QString reason = sentence(QVSoundServerConnectFailure());
        if (!reason.isEmpty())
            informative += QLatin1Char(' ') + localized(QT_TRANSLATE_NOOP("Quon", "The sound server library said: %1"))
                                                  .arg(reason);
        return make(localized(QT_TRANSLATE_NOOP("Quon", "Quon cannot reach the sound server.")), informative);
    }
    // The activity picks the advice: what was recorded so far is kept, or the recording is
    // unchanged, or, for the general Sound activity, words that fit both.
    case kQVAudioErr_ServerGone:
        return make(localized(QT_TRANSLATE_NOOP("Quon", "The sound server has stopped.")),
                    recording ? localized(QT_TRANSLATE_NOOP(
                                    "Quon", "PipeWire or PulseAudio went away while Quon was recording. Everything "
                                            "recorded until then has been kept. Start the sound server again, then press "
                                            "Record to go on."))
                    : playing ? localized(QT_TRANSLATE_NOOP(
                                    "Quon", "PipeWire or PulseAudio went away while Quon was playing. The recording has "
                                            "not been changed. Start the sound server again, then press Play."))
                              : localized(QT_TRANSLATE_NOOP(
                                    "Quon", "PipeWire or PulseAudio went away. Everything recorded has been kept. Start "
                                            "the sound server again, then press Record or Play.")));
    // Only Playback gets the output text. Recording and the general Sound activity both take the
    // input text, so a playback step must pass Playback for the alert to speak of speakers.
    case kQVAudioErr_NoDevice:
        if (playing)
            return make(localized(QT_TRANSLATE_NOOP("Quon", "Quon cannot use an output device.")),
                        localized(QT_TRANSLATE_NOOP(
                            "Quon", "The sound server offers no speakers or headphones to play to, or the device is "
                                    "busy or refused to open. Connect an output device or choose another one in the "
                                    "desktop's sound settings, then press Play again.")));
        return make(localized(QT_TRANSLATE_NOOP("Quon", "Quon cannot use an input device.")),
                    localized(QT_TRANSLATE_NOOP(
                        "Quon", "The sound server offers no microphone or other input to record from, or the device "
                                "is busy or refused to open. Connect an input device or choose another one in the "
                                "desktop's sound settings, close other programs that hold it, then press Record "
                                "again.")));
    case kQVAudioErr_Stalled:
        return make(localized(QT_TRANSLATE_NOOP("Quon", "The input device stopped sending sound.")),
                    localized(QT_TRANSLATE_NOOP(
                        "Quon", "The sound server stopped delivering audio from the input device; it may have been "
                                "unplugged or suspended. Everything recorded until then has been kept. Check the "
                                "device in the desktop's sound settings, then press Record again.")));
    case kQVAudioErr_Timeout:
        return make(localized(QT_TRANSLATE_NOOP("Quon", "The sound server does not answer.")),
                    localized(QT_TRANSLATE_NOOP(
                        "Quon", "PipeWire or PulseAudio took too long to answer Quon; it may be stuck. Restart the "
                                "sound server (or log out and in again), then try again.")));
    // Refused threads and refused memory share one text because the remedy for the user is the
    // same.
    case kQVAudioErr_NoThread:
    case kAudio_MemFullError:
        return make(localized(QT_TRANSLATE_NOOP("Quon", "Quon cannot start recording or playback.")),
                    localized(QT_TRANSLATE_NOOP(
                        "Quon", "The system refused Quon the memory or threads it needs. Close other programs, "
                                "then try again.")));
    case kAudioFormatUnsupportedDataFormatError:
        return make(localized(QT_TRANSLATE_NOOP("Quon", "The sound server refused Quon's audio format.")),
                    localized(QT_TRANSLATE_NOOP(
                        "Quon", "Quon records and plays 44.1 kHz stereo audio, which the sound server did not "
                                "accept. Check the sound server's settings, then try again.")));
    // The text names no cause; the step and the code are in the line checkAudioStatus logs.
    default:
        return make(recording ? localized(QT_TRANSLATE_NOOP("Quon", "Recording failed."))
                    : playing ? localized(QT_TRANSLATE_NOOP("Quon", "Playback failed."))
                              : localized(QT_TRANSLATE_NOOP("Quon", "Recording or playback failed.")),
                    localized(QT_TRANSLATE_NOOP(
                        "Quon", "Something went wrong between Quon and the sound server. Try again; if it happens "
                                "again, the Debug Console in the Window menu holds the details for a report.")));
    }
}

// The device name is put into the message after the translation, like the reasons above, and is
// read as UTF-8.
QVAudioFailureText inputDeviceGoneText(const std::string& deviceDescription)
{
    return make(localized(QT_TRANSLATE_NOOP("Quon", "The input device “%1” is gone."))
                    .arg(QString::fromStdString(deviceDescription)),
                localized(QT_TRANSLATE_NOOP(
                    "Quon", "It was unplugged or removed while Quon was recording from it. Everything recorded until "
                            "then has been kept. Press Record to go on from the default input device, or choose "
                            "another one in Transport ▸ Input.")));
}

// Success returns true with nothing logged or shown, so a caller can wrap each step in this and
// stop at the first false. operation is appended to a std::string and so must not be null.
bool checkAudioStatus(OSStatus status, const char* operation, QVAudioActivity activity)
{
    if (status == kAudioNoErr)
        return true;
    // The internal step and the code are for developers; the user reads what failed and what
    // to do. The operation is data here, never a format.
    std::string line = std::string("Audio: ") + operation + " (" + audioStatusCodeText(status) + ")";
    // The log gets the library's reason as it came, while the alert passes it through sentence
    // first.
    if (status == kQVAudioErr_NoServer) {
        const std::string reason = QVSoundServerConnectFailure();
        if (!reason.empty())
            line += ": " + reason;
    }
    // Logged first, so the step and the code are on record before the alert, which names neither,
    // is shown.
    logDiagnostic(line);
    const QVAudioFailureText text = audioFailureText(status, activity);
    showErrorAlert(text.message, text.informative);
    return false;
}
