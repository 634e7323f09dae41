#pragma once
// The program's list of temporary files that must be deleted when it ends.
// Thread-safe: buffers register their files from whatever thread creates them.

#include <string>
#include <vector>

// Appends the path to the list. The list is also emptied at normal process exit, so
// programs without the application (tools, tests) leave no files behind either.
void registerTempFile(const std::string& path);

// The registered paths, in registration order.
std::vector<std::string> registeredTempFiles();

// Deletes every registered path in registration order and empties the list. A path that is
// already gone or cannot be deleted is skipped and the next one is tried.
void deleteRegisteredTempFiles();
