// tvgsign: signs a library file with an Ed25519 key (appending or replacing its signature block), or checks
// a signed file and prints the team identifier it carries.
//
//   tvgsign --key PRIVATE.pem --team TEAMID [--identifier NAME] FILE
//   tvgsign --verify --key PUBLIC.pem FILE
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/linux/oqcSignatureBlock.h"

namespace sigblock = oq::cmn::platform::sigblock;

namespace {

constexpr char kUsage[] =
    "usage: tvgsign --key PRIVATE.pem --team TEAMID [--identifier NAME] FILE\n"
    "       tvgsign --verify --key PUBLIC.pem FILE\n"
    "Signs FILE in place (an existing signature is replaced), or checks its signature against PUBLIC.pem\n"
    "and prints the team identifier it carries. NAME defaults to libtvcf_osx_u.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "tvgsign: %s\n", message.c_str());
  return 1;
}

// The ten characters that end one before the end of the requirement text.
std::string TeamIdOf(const std::string& requirements) {
  if (requirements.size() < 11) return std::string();
  return requirements.substr(requirements.size() - 11, 10);
}

// Replaces path with content through a temporary file in the same folder, keeping the file's mode.
bool ReplaceFile(const std::string& path, const std::string& content, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = "cannot stat " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string temporary = path + ".tvgsign-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      error = "cannot write " + temporary;
      unlink(temporary.c_str());
      return false;
    }
  }
  if (chmod(temporary.c_str(), info.st_mode & 07777) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool verify = false;
  std::string keyPath, team, identifier = "libtvcf_osx_u", file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--verify") {
      verify = true;
    } else if (arg == "--key") {
      if (!value(keyPath)) return Fail("--key needs a file");
    } else if (arg == "--team") {
      if (!value(team)) return Fail("--team needs a value");
    } else if (arg == "--identifier") {
      if (!value(identifier)) return Fail("--identifier needs a value");
    } else if (!arg.empty() && arg[0] == '-') {
      std::fputs(kUsage, stderr);
      return Fail("unknown option " + arg);
    } else if (file.empty()) {
      file = arg;
    } else {
      return Fail("only one FILE may be given");
    }
  }
  if (file.empty() || keyPath.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::string key;
  if (!sigblock::ReadFile(keyPath, key)) return Fail("cannot read key " + keyPath);
  std::string content;
  if (!sigblock::ReadFile(file, content)) return Fail("cannot read " + file);

  if (verify) {
    std::string requirements;
    if (!sigblock::Verify(content, key, requirements)) {
      return Fail(file + ": no valid signature by the key in " + keyPath);
    }
    std::printf("team identifier: %s\nrequirements: %s\n", TeamIdOf(requirements).c_str(), requirements.c_str());
    return 0;
  }

  if (team.size() != 10) return Fail("--team must be exactly 10 characters");
  for (char c : team) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return Fail("--team must hold letters and digits only");
  }
  if (identifier.empty() || identifier.find('"') != std::string::npos) return Fail("invalid --identifier");
  sigblock::Block existing;
  if (sigblock::Parse(content, existing)) content.resize(existing.contentSize);  // re-signing replaces the block
  std::string signedFile, error;
  if (!sigblock::Sign(content, sigblock::RequirementFor(identifier, team), key, signedFile, error)) {
    return Fail(keyPath + ": " + error);
  }
  if (!ReplaceFile(file, signedFile, error)) return Fail(error);
  return 0;
}
