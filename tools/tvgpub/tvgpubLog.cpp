// log: prints the agent's sealed error log as text, with the time it was last written, and tells by
// its exit status whether a failure is on record.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcPathUtil.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"

namespace tvgpub {

namespace {

const char kLogHelp[] =
    "usage: tvgpub log PRODUCT_FOLDER|TVGINST|LOG_FILE [--json]\n"
    "Prints the agent's sealed error log (tvgerr.oqt in the folder of tvginst, given as the folder, as\n"
    "tvginst itself or as the log file) as text, after the time it was last written.\n"
    "Exit status: 0 when no failure is on record (no log, or an empty one), 1 when there is one or the\n"
    "log cannot be read. --json prints {\"log\", \"exists\", \"time\", \"records\"}.\n";

// Local time of the file's last change, "YYYY-MM-DD HH:MM:SS +ZZZZ".
std::string ModificationTime(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "";
  struct tm local;
  localtime_r(&info.st_mtime, &local);
  char text[64];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

}  // namespace

int RunLog(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kLogHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {}, {"--json"}, args, error)) return UsageError("log", error);
  if (args.positional.size() != 1) return UsageError("log", "expected PRODUCT_FOLDER, TVGINST or LOG_FILE");
  const bool json = args.Has("--json");
  std::string path = args.positional[0];
  if (IsDirectory(path)) {
    path = oq::cmn::oqcPathUtil::AppendSeparator(path) + kErrorLogFileName;
  } else if (oq::cmn::oqcPathUtil::GetFileName(path) == "tvginst") {
    path = oq::cmn::oqcPathUtil::GetDirectoryName(path) + kErrorLogFileName;
  } else if (!IsRegularFile(path)) {
    return Fail(path + ": no such folder or file");
  }
  if (!IsRegularFile(path)) {
    if (json) {
      PrintJson(JsonObject().AddString("log", path).AddBool("exists", false).Add("time", "null").Add("records", "[]"),
                "ok");
    } else {
      std::printf("no error log (%s does not exist)\n", path.c_str());
    }
    return 0;
  }
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  std::string text;
  if (!sealer->UnsealFileToString(path, text)) {
    return Fail(path + ": cannot unseal: not sealed with this build's key, damaged or truncated");
  }
  std::vector<std::string> records;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) records.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string time = ModificationTime(path);
  if (json) {
    // Each record is a failure the agent reported: the errors of a failing log.
    for (const std::string& record : records) AddJsonError(path, record);
    PrintJson(JsonObject().AddString("log", path).AddBool("exists", true).AddString("time", time)
                  .Add("records", JsonStrings(records)),
              records.empty() ? "ok" : "fail");
  } else {
    std::printf("error log %s, last written %s\n", path.c_str(), time.c_str());
    for (const std::string& record : records) std::printf("%s\n", record.c_str());
  }
  return records.empty() ? 0 : 1;
}

}  // namespace tvgpub
