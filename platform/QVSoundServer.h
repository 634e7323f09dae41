#pragma once
// What is known about the sound server beyond a status, for the words of an alert. Any thread.

#include <string>

// The client library's reason why the latest attempt to connect to the sound server failed
// ("Connection refused"), or empty when the latest attempt succeeded or none was made.
std::string QVSoundServerConnectFailure();
