// verify-signature: checks the crypto module's signature block through tvgsign (built beside tvgpub),
// against this build's trusted key and team identifier unless told otherwise.
#include <cstdio>
#include <fstream>

#include "tvg/tvgSettings.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubMessages.h"
#include "tvgpubTvgsign.h"

namespace tvgpub {

namespace {

const char kVerifySignatureHelp[] =
    "usage: tvgpub verify-signature [--key PUBLIC.pem] MODULE\n"
    "Checks the signature block of MODULE against PUBLIC.pem (default: this build's trusted key, the one\n"
    "the agent accepts) and that it carries this build's team identifier. Prints the team identifier and\n"
    "the requirement text. Runs tvgsign from tvgpub's folder.\n";

}  // namespace

int RunVerifySignature(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kVerifySignatureHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--key"}, {}, args, error)) return UsageError("verify-signature", error);
  if (args.positional.size() != 1) return UsageError("verify-signature", "expected MODULE");
  const std::string& module = args.positional[0];
  if (!IsRegularFile(module)) return Fail(module + ": no such file");

  TempFolder temp;
  // An empty value is treated like an absent --key: both select the build's trusted key.
  std::string key = args.Value("--key");
  if (key.empty()) {
    // The build's trusted key, exactly as the agent holds it.
    key = temp.path() + "/trusted.pem";
    // tvgsign takes the key as a file, so the built-in key is written out first. out is closed at
    // the end of this block, before tvgsign opens the file, and temp stays in scope until the
    // function returns.
    std::ofstream out(key, std::ios::binary);
    out.write(reinterpret_cast<const char*>(tvg::settings::kTrustedKeyPem),
              static_cast<std::streamsize>(tvg::settings::kTrustedKeyPemSize));
    if (temp.path().empty() || !out) return Fail("cannot write the trusted key to a temporary file");
  } else if (!IsRegularFile(key)) {
    return Fail(key + ": no such key file");
  }
  std::string output;
  const int status = RunTvgsign({"--verify", "--key", NotAnOption(key), NotAnOption(module)}, output);
  // A status of -1, when tvgsign could not be run, ends here too. What tvgsign printed is shown
  // only after a successful check.
  if (status != 0) return Fail(module + ": signature check failed (no signature, damaged, changed, or another key)");
  std::fputs(output.c_str(), stdout);
  // A valid signature is not enough: the first output line must name this build's team. The
  // newline is part of the comparison, so for team ABC a line that names ABCD does not match.
  const std::string expected = std::string("team identifier: ") + tvg::settings::kTeamId + "\n";
  if (output.compare(0, expected.size(), expected) != 0) {
    return Fail(module + ": signed for another team identifier than this build's (" +
                std::string(tvg::settings::kTeamId) + ")");
  }
  return 0;
}

}  // namespace tvgpub
