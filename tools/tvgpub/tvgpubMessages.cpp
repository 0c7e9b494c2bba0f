/*
 * Sends failures, usage errors and progress to standard error and, for --json, gathers errors
 * until one JSON object is printed. Fail, UsageError and AddJsonError append to a list kept in one
 * function-local static; PrintJson adds that list to the command's own members. FinishJson goes
 * last and prints a minimal object if nothing was printed, so an error added after PrintJson does
 * not appear.
 */
#include "tvgpubMessages.h"

#include <cstdio>
#include <vector>

#include "tvgpubArgs.h"

namespace tvgpub {

namespace {

struct JsonState {
  std::vector<std::string> errors;  // JSON objects
  bool printed = false;
};

JsonState& Json() {
  static JsonState state;
  return state;
}

}  // namespace

int Fail(const std::string& message) {
  std::fprintf(stderr, "tvgpub: %s\n", message.c_str());
  if (Options().json) Json().errors.push_back(JsonObject().AddString("message", message).Text());
  return 1;
}

int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tvgpub %s: %s\n(see: tvgpub %s --help)\n", command.c_str(), message.c_str(),
               command.c_str());
  if (Options().json) Json().errors.push_back(JsonObject().AddString("message", message).Text());
  return 2;
}

void AddJsonError(const std::string& who, const std::string& message) {
  Json().errors.push_back(JsonObject().AddString("who", who).AddString("message", message).Text());
}

void PrintJson(const JsonObject& body, const std::string& status) {
  // The first object printed wins, keeping standard output to a single JSON document.
  if (Json().printed) return;
  JsonObject document;
  document.AddString("status", status);
  for (const auto& member : body.Members()) document.Add(member.first, member.second);
  document.Add("errors", JsonArray(Json().errors));
  std::printf("%s\n", document.Text().c_str());
  std::fflush(stdout);
  Json().printed = true;
}

void FinishJson(const std::string& command, int exitStatus) {
  if (Json().printed) return;
  // A failing command that kept no error still gets one entry.
  if (exitStatus != 0 && Json().errors.empty()) {
    Json().errors.push_back(JsonObject().AddString("message", "failed (see standard error)").Text());
  }
  PrintJson(JsonObject().AddString("command", command), exitStatus == 0 ? "ok" : exitStatus == 2 ? "usage" : "fail");
}

void Progress(const std::string& line) {
  if (!Options().quiet) std::fprintf(stderr, "tvgpub: %s\n", line.c_str());
}

}  // namespace tvgpub
