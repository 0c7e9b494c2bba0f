// What tvgpub tells its user on standard error: failures, wrong usage and progress; and, with
// --json, the one JSON object a command prints on standard output whatever happens.
#pragma once

#include <string>

#include "tvgpubJson.h"

namespace tvgpub {

// "tvgpub: <message>" on standard error; returns the failure status 1. With --json the message is
// also kept as an error of the command's JSON object.
int Fail(const std::string& message);
// A usage problem: the message and a pointer to --help on standard error; returns 2. Kept the same.
int UsageError(const std::string& command, const std::string& message);
// Keeps an error about who (a file entry, a document) for the JSON object, printing nothing.
void AddJsonError(const std::string& who, const std::string& message);

// Prints the command's JSON object: {"status": status, <body's members>, "errors": [...]}, the
// errors kept so far as objects {"message"} or {"who", "message"}. status: "ok", "fail" or "usage".
void PrintJson(const JsonObject& body, const std::string& status);
// After a --json command: prints {"command", "status", "errors"} unless it printed its object itself
// (a failure before it got that far).
void FinishJson(const std::string& command, int exitStatus);
// A progress line on standard error (suppressed by --quiet).
void Progress(const std::string& line);

}  // namespace tvgpub
