#pragma once
// The test of every audio-service status. Any thread.

#include "platform/QVAudioStatus.h"

#include <string>

// What the failed step was doing, for the words of the alert.
enum class QVAudioActivity {
    Sound,      // talking to the sound server, for recording or playback
    Recording,  // capturing from the input device
    Playback,   // playing to the output device
    File,       // reading or writing an audio file
};

// The alert for a failure: a message naming what failed, and an informative text saying what
// to do, in the user's words. Never an internal step's name or a status code.
struct QVAudioFailureText {
    std::string message;
    std::string informative;
};
QVAudioFailureText audioFailureText(OSStatus status, QVAudioActivity activity);

// The alert for a chosen input device that went away while it was recorded from (unplugged,
// or its module unloaded): the device named by its description.
QVAudioFailureText inputDeviceGoneText(const std::string& deviceDescription);

// True when status is 0. Otherwise logs "Audio: <operation> failed with <code text>" for
// developers (logDiagnostic), shows the alert of audioFailureText and returns false.
bool checkAudioStatus(OSStatus status, const char* operation, QVAudioActivity activity = QVAudioActivity::Sound);

// The code text of a status: the four characters in single quotes when all four bytes are
// printable ASCII, otherwise the signed decimal number.
std::string audioStatusCodeText(OSStatus status);
