// plan: what the agent of a product would do with a published update, file by file, and why, decided
// by the agent's own selection code; nothing is fetched or installed.
#include <cstdio>
#include <memory>

#include "install/oqFileDigest.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqcUpdateState.h"
#include "tvg/tvgSettings.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"
#include "tvgpubPublished.h"

using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

// The reasons in parentheses are strings that Decide stores in Decision.reason, so a change to one
// there belongs here too.
const char kPlanHelp[] =
    "usage: tvgpub plan PRODUCT_FOLDER PUBLISHED [--json]\n"
    "Prints what tvginst in PRODUCT_FOLDER would do with the update published in PUBLISHED (a folder, or\n"
    "the URL it is served at): whether it passes its start-up checks, then file by file whether it\n"
    "installs the file and why (absent, version older, not vouched for, digest differs, always) or leaves\n"
    "it (nothing to do), how it would get a file it installs (the delta for the installed version, or the\n"
    "full archive), and the script lines that would run, in order. Nothing is fetched but the policy\n"
    "and its redirection documents, nothing is installed. --json prints one JSON object.\n"
    "The serials the client recorded (PRODUCT_FOLDER/tvgstate.oqc) are compared with the published ones:\n"
    "a document below its recorded serial is refused by the agent, and plan then exits with status 1.\n";

// The outcome for one file: install is the engine's answer, while reason and detail only explain
// it in the text and JSON output.
struct Decision {
  bool install = false;
  std::string reason;  // absent | version older | not vouched for | digest differs | always | nothing | never
  std::string detail;
};

// NeedsUpdate alone settles install; the switch then looks at the same file again merely to put
// the answer into words. A new update type therefore needs its own case here, or it is described
// by the default branch.
Decision Decide(oqcUpdateEngine& engine, const oqsUpdateFile& file) {
  Decision decision;
  decision.install = engine.NeedsUpdate(file);
  const bool exists = IsRegularFile(file.destination);
  switch (file.updateType) {
    case 3:
      decision.reason = "always";
      decision.detail = "update type 3 installs on every run";
      break;
    case 2:
      // Absence is tested first so that the digest is read only for a file that exists.
      if (!exists) {
        decision.reason = "absent";
      } else if (decision.install) {
        decision.reason = "digest differs";
        decision.detail = "installed " + oqfGetFileHash(file.destination) + ", published " + file.hash;
      } else {
        decision.reason = "nothing";
        decision.detail = "the installed file has the published digest";
      }
      break;
    // The version is read through a sealer bound to the engine's own module. Absence is tested
    // before vouching, so a missing file is reported as absent rather than as not vouched for.
    // With 1.2 recorded and 1.3 in the policy, an install is explained as "version older". The
    // recorded version is printed only once the manifest vouches for the file.
    case 1: {
      std::string recorded;
      oqcFileSealer sealer(engine.module);
      const bool vouched = oqcInstallManifest::GetFileVersion(file.destination, &sealer, recorded);
      if (!exists) {
        decision.reason = "absent";
      } else if (!vouched) {
        decision.reason = "not vouched for";
        decision.detail = "the manifest does not list the installed file with its digest";
      } else if (decision.install) {
        decision.reason = "version older";
        decision.detail = "manifest records " + recorded + ", policy delivers " + file.version;
      } else {
        decision.reason = "nothing";
        decision.detail = "manifest records " + recorded + ", not older than " + file.version;
      }
      break;
    }
    default:
      decision.reason = "never";
      decision.detail = "update type " + std::to_string(file.updateType) + " is never selected";
  }
  return decision;
}

// Appends without sorting, so the order of the calls is the order in which plan shows the lines.
// The where label tells which level each line belongs to.
void AddScripts(const std::string& where, const std::vector<std::string>& lines,
                std::vector<std::pair<std::string, std::string>>& scripts) {
  for (const std::string& line : lines) scripts.emplace_back(where, line);
}

// What plan prints: the text form, and the services and script lines for the JSON form.
struct PlanReport {
  std::string text;
  // Each element is the finished text of one service object, with its files nested inside.
  std::vector<std::string> services;                         // JSON objects
  std::vector<std::pair<std::string, std::string>> scripts;  // (where, line) in run order
};

// The agent's start-up checks: "ok", or the message it would log before stopping.
std::string StartupCheck(const std::string& product, oqcCryptoModule* module) {
  oqcFileSealer sealer(module);
  // The first failure is returned and the second file is then not checked, so at most one message
  // is reported.
  if (!oqcInstallManifest::CheckIntegrity(product + "/tvginst", &sealer)) return "tvginst check integrity fail";
  if (!oqcInstallManifest::CheckIntegrity(product + "/7z.so", &sealer)) return "7z.so check integrity fail";
  // RunPlan compares with this exact string to choose between a full plan and the stopped one.
  return "ok";
}

// One service: each file's decision, and the script lines a selected service runs.
void PlanService(oqcUpdateEngine& engine, const oqsUpdateService& service, PlanReport& report) {
  // Two passes are needed: the service's onEnter lines come before those of its files, yet they
  // run only if some file is selected, which is known after every file has been decided. Entry i
  // of decisions belongs to service.files[i].
  std::vector<Decision> decisions;
  bool selected = false;
  for (const oqsUpdateFile& file : service.files) {
    decisions.push_back(Decide(engine, file));
    selected = selected || decisions.back().install;
  }
  report.text += "service " + service.name + (selected ? ": installs" : ": nothing to do") + "\n";
  // For a service S with file a installed and file b left, the lines come out as S onEnter, S/a
  // onEnter, S/a onLeave, S onLeave; b adds none.
  if (selected) AddScripts("service " + service.name + " onEnter", service.onEnter, report.scripts);
  std::vector<std::string> files;
  for (size_t i = 0; i < service.files.size(); ++i) {
    const oqsUpdateFile& file = service.files[i];
    const Decision& decision = decisions[i];
    char line[256];
    // Only the aligned columns go through the fixed buffer, where snprintf bounds them.
    // Destination and detail can be long and are appended as strings.
    std::snprintf(line, sizeof(line), "  %-8s %-24s type %d  %-16s ", decision.install ? "install" : "leave",
                  file.name.c_str(), file.updateType, decision.reason.c_str());
    report.text += line + file.destination + (decision.detail.empty() ? "" : " (" + decision.detail + ")") + "\n";
    // How the agent would get it: the delta listed for the installed version, else the archive.
    JsonObject transfer;
    // For a file that is left alone transfer stays unfilled, and the JSON below carries null
    // instead.
    if (decision.install) {
      // The installed file is hashed only when there are deltas to match it against.
      const std::string installed = file.deltas.empty() ? std::string() : oqfGetFileHash(file.destination);
      const oqsFileDelta* delta = nullptr;
      for (const oqsFileDelta& candidate : file.deltas) {
        // An empty digest matches no delta, and letter case is ignored when digests are compared.
        // The loop does not stop at a match, so of two deltas with the same base the later one is
        // used. The pointer refers into file.deltas, which outlives this use.
        if (!installed.empty() && oqcStringUtil::CompareNoCase(installed, candidate.baseHash) == 0) delta = &candidate;
      }
      if (delta != nullptr) {
        report.text += "           by delta " + delta->source + ": " + std::to_string(delta->size) + " bytes instead of " +
                       std::to_string(file.zipSize) + "\n";
        transfer.AddString("by", "delta").AddString("source", delta->source).AddNumber("bytes", delta->size);
      } else {
        // The text mentions the archive only when deltas were listed and none fitted; the JSON
        // names it in either case.
        if (!file.deltas.empty()) {
          report.text += "           by the archive: none of its " + std::to_string(file.deltas.size()) +
                         " delta(s) is for the installed version\n";
        }
        transfer.AddString("by", "archive").AddString("source", file.source).AddNumber("bytes", file.zipSize);
      }
    }
    files.push_back(JsonObject()
                        .AddString("name", file.name)
                        .AddString("destination", file.destination)
                        .AddNumber("updateType", file.updateType)
                        .AddString("version", file.version)
                        .AddString("action", decision.install ? "install" : "leave")
                        .AddString("reason", decision.reason)
                        .AddString("detail", decision.detail)
                        .Add("transfer", decision.install ? transfer.Text() : "null")
                        .Text());
    if (decision.install) {
      AddScripts("file " + service.name + "/" + file.name + " onEnter", file.onEnter, report.scripts);
      AddScripts("file " + service.name + "/" + file.name + " onLeave", file.onLeave, report.scripts);
    }
  }
  if (selected) AddScripts("service " + service.name + " onLeave", service.onLeave, report.scripts);
  report.services.push_back(
      JsonObject().AddString("name", service.name).AddBool("selected", selected).Add("files", JsonArray(files)).Text());
}

// The text of member key in one of PublishedUpdate's document objects ({"document": "...", "serial": N}).
std::string Member(const std::string& object, const std::string& key) {
  // A plain text search, not a JSON parser: it suits flat objects whose string values hold no
  // escaped quotes. An absent key gives an empty string.
  const std::string tag = "\"" + key + "\":";
  size_t at = object.find(tag);
  if (at == std::string::npos) return "";
  at = object.find_first_not_of(' ', at + tag.size());
  if (at == std::string::npos) return "";
  // In {"document": "policy", "serial": 7} the opening quote of the value is at 13 and the closing
  // one at 20, so the length is 20 - 13 - 1 = 6.
  if (object[at] == '"') return object.substr(at + 1, object.find('"', at + 1) - at - 1);
  // A bare value such as a number runs to the next comma or closing brace, which gives "7" for
  // serial in that same object.
  return object.substr(at, object.find_first_of(",}", at) - at);
}

// The documents the client's recorded serials make the agent refuse, as (document, reason). The agent
// records the policy under "" and a redirection under its source resolved against updateUrl.
bool StaleDocuments(const std::string& product, PublishedUpdate& update, oqcCryptoModule* module,
                    std::vector<std::pair<std::string, std::string>>& stale, std::string& error) {
  // Without policy signatures no serials are compared, and stale stays empty. Returning false
  // means the state could not be loaded; refused documents are reported through stale with a
  // return of true, so the caller has to check both.
  if (!tvg::settings::kPolicySignatures) return true;
  oqcUpdateState state;
  oqcFileSealer sealer(module);
  const std::string path = product + "/" + kUpdateStateFileName;
  if (!state.Load(path, sealer)) {
    error = path + ": unreadable: the agent fails every run before fetching anything";
    return false;
  }
  for (const std::string& object : update.documentObjects()) {
    const std::string document = Member(object, "document");
    oq::cmn::oqUInt64 serial = 0;
    oqfParseSerial(Member(object, "serial"), serial);
    std::string url;
    const std::string prefix = "redirection ";
    if (document.compare(0, prefix.size(), prefix) == 0) {
      const std::string source = document.substr(prefix.size());
      // The lookup key has to equal the one the agent recorded, or the wrong serial is compared. A
      // relative source is simply appended: updateUrl "U/" and source "a/b" give "U/a/b", while a
      // source that is already a URL is used unchanged.
      url = IsUrl(source) ? source : update.updateUrl() + source;
    }
    const oq::cmn::oqUInt64 recorded = state.Recorded(url);
    // Only a strictly lower serial is stale. Published 6 against recorded 7 is refused, while 7
    // against 7 passes, so the same update can be planned again.
    if (serial < recorded) {
      stale.emplace_back(document, "serial " + std::to_string(serial) + " below " + std::to_string(recorded) +
                                       ", the serial this client recorded: the agent refuses the update");
    }
  }
  return true;
}

}  // namespace

// Arguments and folder are checked first, then the crypto module is bound, since the start-up
// check, the published update and the recorded state all use it. Problems in the published
// documents or their serials end the command through Fail, but a failed start-up check is a result
// that plan prints.
int RunPlan(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kPlanHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {}, {"--json"}, args, error)) return UsageError("plan", error);
  if (args.positional.size() != 2) return UsageError("plan", "expected PRODUCT_FOLDER and PUBLISHED");
  const bool json = args.Has("--json");
  // The trailing separator is removed because file names are later joined with "/".
  const std::string product = oqcPathUtil::RemoveSeparator(AbsolutePath(args.positional[0]));
  if (!IsDirectory(product)) return Fail(args.positional[0] + ": no such folder");
  oqcCryptoModule* module = BindModule(error);
  if (module == nullptr) return Fail(error);

  // Computed before the update is opened but acted on only afterwards, so an update that cannot be
  // opened is reported in preference to a failed start-up check.
  const std::string startup = StartupCheck(product, module);
  PublishedUpdate update;
  if (!update.Open(args.positional[1], module, error)) {
    // The documents the agent refuses are what makes it refuse the update: name them first.
    for (const auto& problem : update.documentProblems()) {
      // Each problem is added to the JSON errors before Fail is called, and goes to stderr in both
      // output modes.
      if (json) AddJsonError(problem.first, problem.second);
      std::fprintf(stderr, "tvgpub: %s: %s\n", problem.first.c_str(), problem.second.c_str());
    }
    return Fail(error);
  }
  const oqsUpdatePolicy& policy = update.policy();
  std::vector<std::pair<std::string, std::string>> stale;
  // This has to follow a successful Open, because it walks the documents and the update URL of the
  // opened update.
  if (!StaleDocuments(product, update, module, stale, error)) return Fail(error);
  if (!stale.empty()) {
    for (const auto& problem : stale) {
      if (json) AddJsonError(problem.first, problem.second);
      std::fprintf(stderr, "tvgpub: %s: %s\n", problem.first.c_str(), problem.second.c_str());
    }
    return Fail(product + ": the agent refuses this update (its recorded serials are higher)");
  }

  PlanReport report;
  report.text = "plan for " + product + " with " + update.location() + "\n";
  // In this case no service is evaluated, so the services and scripts arrays in the JSON are
  // empty.
  if (startup != "ok") {
    report.text += "start-up: the agent stops with \"" + startup + "\": nothing is installed, no script runs\n";
  } else {
    report.text += "start-up: tvginst and 7z.so are vouched for by the manifest\n";
    // The policy's own lines enclose those of all services and are added even when no service
    // selects a file.
    AddScripts("policy onEnter", policy.onEnter, report.scripts);
    for (const oqsUpdateService& service : policy.services) PlanService(update.engine(), service, report);
    AddScripts("policy onLeave", policy.onLeave, report.scripts);
    // The decisions and script lines above are left as they are; this line only qualifies them.
    if (policy.retryCount == 0) report.text += "retryCount is 0: selected files are neither downloaded nor installed\n";
    report.text += "script lines, in order:\n";
    for (const auto& script : report.scripts) report.text += "  " + script.first + ": " + script.second + "\n";
  }
  if (json) {
    std::vector<std::string> lines;
    for (const auto& script : report.scripts) {
      lines.push_back(JsonObject().AddString("where", script.first).AddString("line", script.second).Text());
    }
    // The note about a zero retryCount exists only in the text form, so the JSON carries the
    // number itself. The "ok" here describes the plan command; a failed start-up check shows in
    // the startup member.
    PrintJson(JsonObject()
                  .AddString("product", product)
                  .AddString("published", update.location())
                  .AddString("startup", startup)
                  .AddNumber("retryCount", policy.retryCount)
                  .Add("services", JsonArray(report.services))
                  .Add("scripts", JsonArray(lines)),
              "ok");
  } else {
    std::fputs(report.text.c_str(), stdout);
  }
  // A finished plan returns 0 even if it says that the agent would stop at start-up or has nothing
  // to do.
  return 0;
}

}  // namespace tvgpub
