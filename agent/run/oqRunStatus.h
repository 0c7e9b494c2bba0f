// The outcome of the last update run, kept beside the agent in "tvgstatus.txt" so that an
// administrator (tvginst --status, tvgpub log) sees whether it succeeded without unsealing anything.
// Plain text, mode 0600, replaced crash-safely after each run; layout in docs/formats.md.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"

// File name of the run status in the agent's folder.
extern const char kRunStatusFileName[];

struct oqsRunStatus {
  oq::cmn::oqInt64 startedMs = 0;   // start of the run, milliseconds since the epoch (UTC)
  oq::cmn::oqUInt64 durationMs = 0;
  bool ok = false;
  oq::cmn::oqString error;                    // the failure's one-line text; "" when ok
  std::vector<oq::cmn::oqString> documents;   // accepted documents: "policy N", "redirection N URL"
  std::vector<oq::cmn::oqString> changed;     // destinations replaced by the services that completed
};

// The file's text, and its strict reader: false (status unchanged) for anything but the line
// "tvgstatus 1" followed by the lines "started", "duration_ms", "result" once each in that order,
// "error" once when the result is "failed" and never otherwise, then any "document" and "changed"
// lines; every line ends in "\n". '%', CR and LF inside values are written as %25, %0D, %0A.
oq::cmn::oqString oqfRunStatusToText(const oqsRunStatus& status);
bool oqfRunStatusFromText(const oq::cmn::oqString& text, oqsRunStatus& status);

// The status file of an agent folder (ending in '/').
oq::cmn::oqString oqfRunStatusPath(const oq::cmn::oqString& agentFolder);
// Replaces the status file crash-safely with mode 0600. False leaves it as it was.
bool oqfWriteRunStatus(const oq::cmn::oqString& agentFolder, const oqsRunStatus& status);

enum oqeRunStatusRead {
  RUN_STATUS_READ = 0,
  RUN_STATUS_MISSING = 1,     // no run has recorded its outcome yet
  RUN_STATUS_UNREADABLE = 2,  // the file cannot be read or is not a status file
};
oqeRunStatusRead oqfReadRunStatus(const oq::cmn::oqString& path, oqsRunStatus& status);

// "2026-12-18T03:51:26.120Z".
oq::cmn::oqString oqfRunStatusTime(oq::cmn::oqInt64 epochMs);
// One line for the journal: "run ok in 1.2 s: 3 files changed, policy serial 7" or
// "run failed after 0.4 s: <error>".
oq::cmn::oqString oqfRunStatusSummary(const oqsRunStatus& status);
// One JSON object: {"started", "duration_ms", "result", "error", "documents", "changed"}.
oq::cmn::oqString oqfRunStatusJson(const oqsRunStatus& status);
// text as a JSON string literal.
oq::cmn::oqString oqfJsonQuoted(const oq::cmn::oqString& text);
