#pragma once
// User-visible texts are looked up by their English text; with no translation loaded the
// English text itself is returned. Any thread.

#include <string>

std::string QVLocalizedString(const char* english);
