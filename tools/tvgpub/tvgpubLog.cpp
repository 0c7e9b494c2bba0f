// log: prints the outcome of the agent's last run (its run status) and, when that run failed or no run
// recorded an outcome, the sealed error log as text with the time it was last written; tells by its exit
// status whether the last run failed.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "manifest/oqcFileSealer.h"
#include "run/oqRunStatus.h"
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
    "Prints the outcome of the agent's last run (the run status tvgstatus.txt beside tvginst) and, when\n"
    "that run failed, the agent's sealed error log (tvgerr.oqt in the folder of tvginst, given as the\n"
    "folder, as tvginst itself or as the log file) as text, after the time it was last written. A failure\n"
    "an earlier run logged is not reported once a later run succeeded. Without a run status (agents\n"
    "that do not write one) the error log alone decides.\n"
    "Exit status: 0 when the last run succeeded (or, without a run status, no failure is on record),\n"
    "1 when it failed or what decides cannot be read.\n"
    "--json prints {\"log\", \"exists\", \"time\", \"records\", \"last_run\"} (last_run: the run status as\n"
    "tvginst --status --json prints it, or null).\n";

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
  // The run status beside the log decides whether a failure is current.
  const std::string statusPath = oqfRunStatusPath(oq::cmn::oqcPathUtil::GetDirectoryName(path));
  oqsRunStatus status;
  const oqeRunStatusRead statusRead = oqfReadRunStatus(statusPath, status);
  if (statusRead == RUN_STATUS_UNREADABLE) return Fail(statusPath + ": cannot be read or is not a run status");
  const bool haveStatus = statusRead == RUN_STATUS_READ;
  const std::string lastRun = haveStatus ? oqfRunStatusJson(status) : "null";
  if (!haveStatus && !json) std::printf("no run status (%s does not exist)\n", statusPath.c_str());
  if (haveStatus && !json) {
    std::printf("last run %s: %s\n", oqfRunStatusTime(status.startedMs).c_str(), oqfRunStatusSummary(status).c_str());
  }
  if (!IsRegularFile(path)) {
    if (json) {
      PrintJson(JsonObject().AddString("log", path).AddBool("exists", false).Add("time", "null")
                    .Add("records", "[]").Add("last_run", lastRun),
                haveStatus && !status.ok ? "fail" : "ok");
    } else {
      std::printf("no error log (%s does not exist)\n", path.c_str());
    }
    return haveStatus && !status.ok ? 1 : 0;
  }
  std::vector<std::string> records;
  const std::string time = ModificationTime(path);
  // After a successful run the log holds an earlier failure only: it is history, not unsealed.
  if (!haveStatus || !status.ok) {
    std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
    if (!sealer) return Fail(error);
    std::string text;
    if (!sealer->UnsealFileToString(path, text)) {
      return Fail(path + ": cannot unseal: not sealed with this build's key, damaged or truncated");
    }
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) records.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  if (json) {
    // Each record is a failure the agent reported: the errors of a failing log.
    for (const std::string& record : records) AddJsonError(path, record);
    const bool failed = haveStatus ? !status.ok : !records.empty();
    PrintJson(JsonObject().AddString("log", path).AddBool("exists", true).AddString("time", time)
                  .Add("records", JsonStrings(records)).Add("last_run", lastRun),
              failed ? "fail" : "ok");
  } else if (haveStatus && status.ok) {
    std::printf("error log %s, last written %s: an earlier failure, not the last run's\n", path.c_str(), time.c_str());
  } else {
    std::printf("error log %s, last written %s\n", path.c_str(), time.c_str());
    for (const std::string& record : records) std::printf("%s\n", record.c_str());
  }
  if (haveStatus) return status.ok ? 0 : 1;
  return records.empty() ? 0 : 1;
}

}  // namespace tvgpub
