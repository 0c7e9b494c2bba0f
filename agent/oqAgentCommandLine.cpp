#include "oqAgentCommandLine.h"

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "usage: tvginst [--help | --version]\n"
    "Without arguments: one update run of the product tvginst lies in, as its policy archive\n"
    "(tvginst.oqc.7z beside it) says, then exit with status 0. The outcome shows in the installed files\n"
    "and in the sealed error log tvgerr.oqt beside tvginst (read it with: tvgpub log FOLDER).\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "Any other argument is refused with status 2 and nothing runs.\n";

}  // namespace

int oqfHandleArguments(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tvginst %s\n", TVG_VERSION);
    return 0;
  }
  // The first word that is not understood: after --help or --version, the word that follows.
  const bool known = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                     std::strcmp(argv[1], "--version") == 0;
  std::fprintf(stderr, "tvginst: unexpected argument %s\n%s", argv[known && argc > 2 ? 2 : 1], kUsage);
  return 2;
}
