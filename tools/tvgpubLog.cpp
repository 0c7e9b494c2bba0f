// log: prints the agent's sealed error log as text.
#include <cstdio>
#include <memory>

#include "oqcFileSealer.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubMessages.h"

namespace tvgpub {

namespace {

const char kLogHelp[] =
    "usage: tvgpub log PRODUCT_FOLDER|LOG_FILE\n"
    "Prints the agent's sealed error log (PRODUCT_FOLDER/tvgerr.oqt, the folder of tvginst) as text.\n"
    "Prints \"no error log\" and succeeds when the folder holds none.\n";

}  // namespace

int RunLog(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kLogHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {}, {}, args, error)) return UsageError("log", error);
  if (args.positional.size() != 1) return UsageError("log", "expected PRODUCT_FOLDER");
  std::string path = args.positional[0];
  if (IsDirectory(path)) {
    if (path.back() != '/') path += '/';
    path += kErrorLogFileName;
    if (!IsRegularFile(path)) {
      std::printf("no error log (%s does not exist)\n", path.c_str());
      return 0;
    }
  } else if (!IsRegularFile(path)) {
    return Fail(path + ": no such folder or file");
  }
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  std::string text;
  if (!sealer->UnsealFileToString(path, text)) {
    return Fail(path + ": cannot unseal: not sealed with this build's key, damaged or truncated");
  }
  std::fputs(text.c_str(), stdout);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

}  // namespace tvgpub
