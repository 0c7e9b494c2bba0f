// sign and verify-signature: the crypto module's signature block, made and checked by tvgsign (built
// beside tvgpub), with this build's team identifier and trusted key as defaults.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tvg/tvgSettings.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"

namespace tvgpub {

namespace {

const char kSignHelp[] =
    "usage: tvgpub sign --key PRIVATE.pem [--team TEAMID] [--identifier NAME] MODULE\n"
    "Signs the crypto module file MODULE in place with the Ed25519 key PRIVATE.pem (an existing signature\n"
    "is replaced). The signature block appended to the file holds the requirement\n"
    "  identifier \"NAME\" and certificate leaf[subject.OU] = \"TEAMID\"\n"
    "and the signature over the file's bytes and that text (layout: docs/formats.md). TEAMID defaults to\n"
    "this build's team identifier, NAME to libtvcf_osx_u. Runs tvgsign from tvgpub's folder.\n";
const char kVerifySignatureHelp[] =
    "usage: tvgpub verify-signature [--key PUBLIC.pem] MODULE\n"
    "Checks the signature block of MODULE against PUBLIC.pem (default: this build's trusted key, the one\n"
    "the agent accepts) and that it carries this build's team identifier. Prints the team identifier and\n"
    "the requirement text. Runs tvgsign from tvgpub's folder.\n";

// A path tvgsign cannot mistake for an option.
std::string NotAnOption(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

// Runs tvgsign with arguments; output receives its standard output. The exit status, or -1.
int RunTvgsign(const std::vector<std::string>& arguments, std::string& output) {
  const std::string program = ProgramFolder() + "tvgsign";
  if (access(program.c_str(), X_OK) != 0) {
    Fail(program + ": tvgsign not found beside tvgpub");
    return -1;
  }
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return -1;
  }
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
  if (!IsRegularFile(args.positional[0])) return Fail(args.positional[0] + ": no such file");
  if (!IsRegularFile(args.Value("--key"))) return Fail(args.Value("--key") + ": no such key file");
  std::vector<std::string> arguments = {"--key", NotAnOption(args.Value("--key")), "--team",
                                        args.Value("--team", tvg::settings::kTeamId)};
  if (args.Has("--identifier")) {
    arguments.push_back("--identifier");
    arguments.push_back(args.Value("--identifier"));
  }
  arguments.push_back(NotAnOption(args.positional[0]));
  std::string output;
  const int status = RunTvgsign(arguments, output);
  std::fputs(output.c_str(), stdout);
  if (status != 0) return Fail(args.positional[0] + ": not signed (tvgsign failed, see above)");
  std::printf("signed %s for team %s\n", args.positional[0].c_str(), args.Value("--team", tvg::settings::kTeamId).c_str());
  return 0;
}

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
  std::string key = args.Value("--key");
  if (key.empty()) {
    // The build's trusted key, exactly as the agent holds it.
    key = temp.path() + "/trusted.pem";
    std::ofstream out(key, std::ios::binary);
    out.write(reinterpret_cast<const char*>(tvg::settings::kTrustedKeyPem),
              static_cast<std::streamsize>(tvg::settings::kTrustedKeyPemSize));
    if (temp.path().empty() || !out) return Fail("cannot write the trusted key to a temporary file");
  } else if (!IsRegularFile(key)) {
    return Fail(key + ": no such key file");
  }
  std::string output;
  const int status = RunTvgsign({"--verify", "--key", NotAnOption(key), NotAnOption(module)}, output);
  if (status != 0) return Fail(module + ": signature check failed (no signature, damaged, changed, or another key)");
  std::fputs(output.c_str(), stdout);
  const std::string expected = std::string("team identifier: ") + tvg::settings::kTeamId + "\n";
  if (output.compare(0, expected.size(), expected) != 0) {
    return Fail(module + ": signed for another team identifier than this build's (" +
                std::string(tvg::settings::kTeamId) + ")");
  }
  return 0;
}

}  // namespace tvgpub
