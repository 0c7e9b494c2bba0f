// What tvgpub tells its user on standard error: failures, wrong usage and progress.
#pragma once

#include <string>

namespace tvgpub {

// "tvgpub: <message>" on standard error; returns the failure status 1.
int Fail(const std::string& message);
// A usage problem: the message and a pointer to --help on standard error; returns 2.
int UsageError(const std::string& command, const std::string& message);
// A progress line on standard error (suppressed by --quiet).
void Progress(const std::string& line);

}  // namespace tvgpub
