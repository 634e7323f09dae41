#pragma once
// The test of every audio-service status. Any thread.

#include "platform/QVAudioStatus.h"

#include <string>

// True when status is 0. Otherwise writes "Error: <operation> (<code text>)" to standard
// error, shows the matching error alert and returns false.
bool checkAudioStatus(OSStatus status, const char* operation);

// The code text of a status: the four characters in single quotes when all four bytes are
// printable ASCII, otherwise the signed decimal number.
std::string audioStatusCodeText(OSStatus status);
