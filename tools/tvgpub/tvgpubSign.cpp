// sign: appends the crypto module's signature block through tvgsign (built beside tvgpub), with this
// build's team identifier as the default.
#include <cstdio>

#include "tvg/tvgSettings.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubMessages.h"
#include "tvgpubTvgsign.h"

namespace tvgpub {

namespace {

const char kSignHelp[] =
    "usage: tvgpub sign --key PRIVATE.pem [--team TEAMID] [--identifier NAME] MODULE\n"
    "Signs the crypto module file MODULE in place with the Ed25519 key PRIVATE.pem (an existing signature\n"
    "is replaced). The signature block appended to the file holds the requirement\n"
    "  identifier \"NAME\" and certificate leaf[subject.OU] = \"TEAMID\"\n"
    "and the signature over the file's bytes and that text (layout: docs/formats.md). TEAMID defaults to\n"
    "this build's team identifier, NAME to libtvcf_osx_u. Runs tvgsign from tvgpub's folder.\n";

}  // namespace

int RunSign(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kSignHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--key", "--team", "--identifier"}, {}, args, error)) return UsageError("sign", error);
  if (args.positional.size() != 1) return UsageError("sign", "expected MODULE");
  if (!args.Has("--key")) return UsageError("sign", "--key PRIVATE.pem is required");
  // Both files are checked here so that a wrong path gets its own message instead of a general
  // tvgsign failure.
  if (!IsRegularFile(args.positional[0])) return Fail(args.positional[0] + ": no such file");
  if (!IsRegularFile(args.Value("--key"))) return Fail(args.Value("--key") + ": no such key file");
  // A key or module path that begins with a dash, such as -k.pem, is passed as ./-k.pem, otherwise
  // tvgsign could take it for an option.
  std::vector<std::string> arguments = {"--key", NotAnOption(args.Value("--key")), "--team",
                                        args.Value("--team", tvg::settings::kTeamId)};
  // Without --identifier nothing is passed on, which leaves the default name to tvgsign. The team
  // is passed in either case, as this build's own value when none was given.
  if (args.Has("--identifier")) {
    arguments.push_back("--identifier");
    arguments.push_back(args.Value("--identifier"));
  }
  arguments.push_back(NotAnOption(args.positional[0]));
  std::string output;
  const int status = RunTvgsign(arguments, output);
  // Printed before the status is looked at, because the failure message points to the output above
  // it. Standard error is not captured and goes where tvgpub's own goes.
  std::fputs(output.c_str(), stdout);
  // A status of -1, for a tvgsign that is absent or did not exit normally, counts as failure too.
  if (status != 0) return Fail(args.positional[0] + ": not signed (tvgsign failed, see above)");
  std::printf("signed %s for team %s\n", args.positional[0].c_str(), args.Value("--team", tvg::settings::kTeamId).c_str());
  return 0;
}

}  // namespace tvgpub
