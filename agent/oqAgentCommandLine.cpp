/*
 * Turns the agent's arguments into a command and prints the recorded outcome of the last run. The
 * parser answers help, version and refused arguments itself and returns AGENT_EXIT with the exit
 * status set; for the other commands it prints nothing and leaves the work to its caller. The json
 * flag it sets is the one oqfPrintRunStatus takes, and that function's return value follows the
 * exit statuses the usage text gives for --status.
 */
#include "oqAgentCommandLine.h"

#include <cstdio>
#include <cstring>

#include "run/oqRunStatus.h"

namespace {

const char kUsage[] =
    "usage: tvginst [--help | --version | --status [--json] | --exit-status]\n"
    "Without arguments: one update run of the product tvginst lies in, as its policy archive\n"
    "(tvginst.oqc.7z beside it) says, then exit with status 0. Each run records its outcome in\n"
    "tvgstatus.txt beside tvginst and prints one summary line on standard error; a failure is also\n"
    "sealed into the error log tvgerr.oqt (read it with: tvgpub log FOLDER).\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "  --status       print the outcome of the last run; exit status 0 when it succeeded, 1 when it\n"
    "                 failed, 3 when no run has recorded one (--json: as one JSON object)\n"
    "  --exit-status  one run as the service makes it: waits for the run, a run it restarts and the\n"
    "                 programs its script lines start; exit status 0 when the run succeeded (or another\n"
    "                 run was in progress), 1 when it failed or ended without recording its outcome\n"
    "Any other argument is refused with status 2 and nothing runs.\n";

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

}  // namespace

oqeAgentCommand oqfParseArguments(int argc, char** argv, bool& json, int& status) {
  // Both outputs are set before the first return, so the caller can read them whatever command
  // comes back; only a refusal changes status afterwards.
  json = false;
  status = 0;
  if (argc == 2 && (Is(argv[1], "--help") || Is(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return AGENT_EXIT;
  }
  if (argc == 2 && Is(argv[1], "--version")) {
    std::printf("tvginst %s\n", TVG_VERSION);
    return AGENT_EXIT;
  }
  if (argc == 2 && Is(argv[1], "--exit-status")) return AGENT_EXIT_STATUS;
  // The count is tested before argv[2] is read, and it must match exactly: a further word after
  // --json falls through to the refusal.
  if (Is(argv[1], "--status") && (argc == 2 || (argc == 3 && Is(argv[2], "--json")))) {
    json = argc == 3;
    return AGENT_STATUS;
  }
  // The first word that is not understood: after a known option, the word that follows.
  const bool known = Is(argv[1], "--help") || Is(argv[1], "-h") || Is(argv[1], "--version") ||
                     Is(argv[1], "--exit-status") || Is(argv[1], "--status");
  // For "--version x" argc is 3 and index 2 names x; for "x --version" the first word is unknown,
  // so index 1 names x.
  int unexpected = known && argc > 2 ? 2 : 1;
  // "--status --json" alone has returned above, so argc is at least 4 here and argv[3] exists.
  if (Is(argv[1], "--status") && argc > 2 && Is(argv[2], "--json")) unexpected = 3;
  std::fprintf(stderr, "tvginst: unexpected argument %s\n%s", argv[unexpected], kUsage);
  status = 2;
  return AGENT_EXIT;
}

int oqfPrintRunStatus(const char* agentFolder, bool json) {
  const oq::cmn::oqString path = oqfRunStatusPath(agentFolder);
  oqsRunStatus status;
  const oqeRunStatusRead read = oqfReadRunStatus(path, status);
  // In JSON a missing and an unreadable record both give null for last_run, and both still return
  // 3 below.
  if (json) {
    std::printf("{\"status_file\": %s, \"last_run\": %s}\n", oqfJsonQuoted(path).c_str(),
                read == RUN_STATUS_READ ? oqfRunStatusJson(status).c_str() : "null");
  } else if (read == RUN_STATUS_MISSING) {
    std::printf("no run has recorded its outcome yet (%s does not exist)\n", path.c_str());
  } else if (read == RUN_STATUS_UNREADABLE) {
    std::fprintf(stderr, "tvginst: %s cannot be read or is not a run status\n", path.c_str());
  } else {
    std::printf("last run %s: %s\n", oqfRunStatusTime(status.startedMs).c_str(), oqfRunStatusSummary(status).c_str());
    for (const oq::cmn::oqString& document : status.documents) std::printf("accepted %s\n", document.c_str());
    for (const oq::cmn::oqString& changed : status.changed) std::printf("changed %s\n", changed.c_str());
  }
  // The ok field counts only after a successful read, so this test has to come first.
  if (read != RUN_STATUS_READ) return 3;
  return status.ok ? 0 : 1;
}
