// tvgpub: the publisher's tool. Seals files, writes install manifests, publishes updates for tvginst
// and checks what it published, with the same sealing key, archive password and crypto module as
// the agent built beside it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oqcCryptoModule.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"

namespace {

const char kUsage[] =
    "usage: tvgpub COMMAND [ARGS] [--codec 7Z.SO] [--quiet]\n"
    "Commands (each has --help):\n"
    "  seal IN OUT                  seal a file with this build's sealing key\n"
    "  unseal IN OUT                unseal a sealed file\n"
    "  log PRODUCT_FOLDER           print the agent's sealed error log tvgerr.oqt\n"
    "  manifest PRODUCT_FOLDER ...  write the sealed install manifest tvginfo.oqc\n"
    "  manifest --show FILE         print a sealed manifest\n"
    "  publish DESCRIPTION OUT      make the archives and the sealed policy of an update\n"
    "  verify OUT                   check a published folder against its policy\n"
    "  sign --key KEY MODULE        sign the crypto module (through tvgsign)\n"
    "  verify-signature MODULE      check the crypto module's signature\n"
    "Options everywhere: --codec PATH (archive codec library, default /usr/lib/p7zip/7z.so),\n"
    "--quiet (no progress lines). Exit status: 0 success, 1 failure, 2 wrong usage.\n";

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

const Command kCommands[] = {
    {"seal", tvgpub::RunSeal},       {"unseal", tvgpub::RunUnseal},
    {"log", tvgpub::RunLog},         {"manifest", tvgpub::RunManifest},
    {"publish", tvgpub::RunPublish}, {"verify", tvgpub::RunVerify},
    {"sign", tvgpub::RunSign},       {"verify-signature", tvgpub::RunVerifySignature},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string name = argv[1];
  const std::vector<std::string> words(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    const int status = command.run(words);
    oqfReleaseCryptoModule();
    return status;
  }
  std::fprintf(stderr, "tvgpub: unknown command %s\n%s", name.c_str(), kUsage);
  return 2;
}
