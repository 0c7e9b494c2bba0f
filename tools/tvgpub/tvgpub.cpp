// tvgpub: the publisher's tool. Seals files, writes install manifests, publishes updates for tvginst
// and checks what it published, with the same sealing key, archive password and crypto module as
// the agent built beside it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/oqcCryptoModule.h"
#include "run/oqSandboxWorker.h"
#include "tvgpubCommands.h"
#include "tvgpubArgs.h"
#include "tvgpubCommon.h"
#include "tvgpubMessages.h"

namespace {

// Shared by the help request and by the usage errors in main. Nothing ties this text to kCommands,
// so a command added or renamed there has to be changed here by hand.
const char kUsage[] =
    "usage: tvgpub COMMAND [ARGS] [--codec 7Z.SO] [--quiet]\n"
    "       tvgpub --version | --help\n"
    "Commands (each has --help):\n"
    "  seal IN OUT                  seal a file with this build's sealing key (OUT - : standard output)\n"
    "  unseal IN OUT                unseal a sealed file (OUT - : standard output)\n"
    "  log PRODUCT_FOLDER|LOG_FILE  print the agent's sealed error log and its time (exit 1: a failure)\n"
    "  manifest PRODUCT_FOLDER ...  write the sealed install manifest tvginfo.oqc\n"
    "  manifest --show FILE         print a sealed manifest\n"
    "  publish DESCRIPTION OUT      check an update, make its archives and its sealed, signed policy\n"
    "  verify OUT | --url URL       check a published folder, or where it is served, as the agent would:\n"
    "                               signatures, serials, expiry, files, consistency\n"
    "  sign-policy ARCHIVE...       sign policy or redirection archives made by other means\n"
    "  refresh OUT                  re-sign a publication's documents with a new serial and expiry\n"
    "  root SUBCOMMAND              the root of trust: make, edit, sign, merge and check roots\n"
    "  plan PRODUCT PUBLISHED       what tvginst in PRODUCT would do with an update, file by file\n"
    "  show ARCHIVE                 print the sealed document of a policy or redirection archive\n"
    "  package PRODUCT --version V  a Debian package of a product folder, with a systemd timer\n"
    "  sign --key KEY MODULE        sign the crypto module (through tvgsign)\n"
    "  verify-signature MODULE      check the crypto module's signature\n"
    "Options everywhere: --codec PATH (archive codec library, default /usr/lib/p7zip/7z.so),\n"
    "--quiet (no progress lines); --json where a command lists it. Exit status: 0 success, 1 failure,\n"
    "2 wrong usage.\n";

// The json flag is a gate: where it is false, main leaves Options().json off even if --json was
// typed, and the command's own parsing decides what becomes of that word.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
  bool json;  // takes --json
};

// Searched by whole name, so "sign" does not catch "sign-policy" and the order of rows does not
// matter as long as names are unique.
const Command kCommands[] = {
    {"seal", tvgpub::RunSeal, false},       {"unseal", tvgpub::RunUnseal, false},
    {"log", tvgpub::RunLog, true},          {"manifest", tvgpub::RunManifest, true},
    {"publish", tvgpub::RunPublish, true},  {"verify", tvgpub::RunVerify, true},
    {"plan", tvgpub::RunPlan, true},        {"show", tvgpub::RunShow, true},
    {"package", tvgpub::RunPackage, true},  {"sign", tvgpub::RunSign, false},
    {"verify-signature", tvgpub::RunVerifySignature, false},
    {"sign-policy", tvgpub::RunSignPolicy, false},
    {"refresh", tvgpub::RunRefresh, false},
    {"root", tvgpub::RunRoot, false},
};

// Whether --json is among a command's options (before "--").
bool AsksForJson(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    if (word == "--json") return true;
  }
  // Reached for an empty list too, so a command without words runs in plain text mode.
  return false;
}

}  // namespace

// The order of the steps counts. Worker mode is looked for before any option, then options ahead
// of the command are collected, then help and version are answered, and only then is a command
// looked up and run.
int main(int argc, char** argv) {
  // The agent's engine (verify, plan) fetches and unpacks in a sandboxed worker started from this
  // program: its worker mode.
  if (argc > 1 && std::strcmp(argv[1], "--sandbox-worker") == 0) return oqfSandboxWorkerMain(argc - 2, argv + 2);
  // Options that apply everywhere may also come before the command.
  std::vector<std::string> leading;
  // Ends up as the index of the command: for "tvgpub --codec X.so seal a b" the loop collects
  // argv[1] and argv[2] and leaves first at 3, which is "seal".
  int first = 1;
  while (first < argc && (std::strcmp(argv[first], "--quiet") == 0 || std::strcmp(argv[first], "--codec") == 0)) {
    leading.push_back(argv[first]);
    // The value is taken without a look at it, so a path that reads like an option is not taken
    // for one. A --codec that is the last word is collected alone, and the missing command is then
    // reported with the usage text.
    if (std::strcmp(argv[first], "--codec") == 0 && first + 1 < argc) leading.push_back(argv[++first]);
    ++first;
  }
  // The test against argc has to come first, as it keeps the comparisons after it from reading
  // past the last argument.
  if (first >= argc || std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0 ||
      std::strcmp(argv[first], "help") == 0) {
    // Help that was asked for is normal output with status 0; a missing command is an error, so
    // the same text goes to standard error with status 2.
    std::fputs(kUsage, first >= argc ? stderr : stdout);
    return first >= argc ? 2 : 0;
  }
  if (std::strcmp(argv[first], "--version") == 0) {
    std::printf("tvgpub %s\n", TVGPUB_VERSION);
    return 0;
  }
  const std::string name = argv[first];
  std::vector<std::string> words(argv + first + 1, argv + argc);
  // Put in front, not appended: behind a "--" among the command's words they would count as
  // positional. With ParseArgs, which assigns from left to right, a --codec after the command also
  // wins over one before it.
  words.insert(words.begin(), leading.begin(), leading.end());
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    // With --json the command prints one JSON object whatever happens (its help excepted).
    const bool json = command.json && AsksForJson(words) && !tvgpub::WantsHelp(words);
    // Set before run so that the command sees the mode from its start. The word --json stays in
    // words, so the command's own parsing still has to accept it.
    tvgpub::Options().json = json;
    const int status = command.run(words);
    if (json) tvgpub::FinishJson(name, status);
    // Comes after run has returned, when the command's local objects that use the module, such as
    // a sealer from MakeSealer, have been destroyed.
    oqfReleaseCryptoModule();
    return status;
  }
  std::fprintf(stderr, "tvgpub: unknown command %s\n%s", name.c_str(), kUsage);
  return 2;
}
