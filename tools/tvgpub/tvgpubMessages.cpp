#include "tvgpubMessages.h"

#include <cstdio>

#include "tvgpubArgs.h"

namespace tvgpub {

int Fail(const std::string& message) {
  std::fprintf(stderr, "tvgpub: %s\n", message.c_str());
  return 1;
}

int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tvgpub %s: %s\n(see: tvgpub %s --help)\n", command.c_str(), message.c_str(),
               command.c_str());
  return 2;
}

void Progress(const std::string& line) {
  if (!Options().quiet) std::fprintf(stderr, "tvgpub: %s\n", line.c_str());
}

}  // namespace tvgpub
