// verify: re-reads a published update the way the agent will, from its folder or from where it is
// served, checks every archive and the file inside it against the policy, and what a delivered
// manifest vouches for against what the update delivers.
#include <cstdio>
#include <memory>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubConsistency.h"
#include "tvgpubDelta.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"
#include "tvgpubPublished.h"

using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

const char kVerifyHelp[] =
    "usage: tvgpub verify OUT_FOLDER [--json] [--agent TVGINST] [--allow-unvouched]\n"
    "       tvgpub verify --url URL [--json] [--agent TVGINST] [--allow-unvouched]\n"
    "Checks a published update: unpacks and unseals tvginst.oqc.7z, reads the policy and every redirection\n"
    "document with the agent's own policy reader (sources taken from OUT_FOLDER, or fetched from URL the\n"
    "way the agent fetches them: POST, then GET), then for every file entry checks that its archive\n"
    "exists, has the recorded size and SHA-256, opens with this build's archive password and holds the\n"
    "file under its destination's name with the recorded size and SHA-256. Then the checks publish makes:\n"
    "a delivered manifest lists tvginst (--agent, default: the one beside tvgpub) and 7z.so (--codec) as\n"
    "clients run them and matches the files it lists; type-1 files are vouched for, with their version,\n"
    "by a manifest delivered in an earlier service (--allow-unvouched: not required).\n"
    "Every sealed document must carry NAME.sig, a valid signature by this build's trusted policy key, and a\n"
    "serial and expires that the agent accepts (expires not passed).\n"
    "A file's deltas (publish --delta-from) must exist with their recorded size and SHA-256 and declare\n"
    "the file's size; each is listed with its share of the full archive.\n"
    "Run --url against the served location before announcing an update. Prints one line per file and\n"
    "every problem (--json: one JSON object); fails when there is one.\n";

// Digests are compared without regard to case: AB12 in the policy matches a computed ab12.
bool SameText(const std::string& a, const std::string& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

// Checks an opened update and counts what is wrong with it. Run goes through the policy's services
// and files in order, CheckFile tests each entry and CheckDelta its deltas, and Problem records
// each finding. Entries that pass are gathered for the consistency checks at the end, which work
// on the unpacked files. rows_ and problems_ grow and are not cleared, so an object is good for
// one Run.
class Verifier {
 public:
  // update is kept by reference, so it must be open already and outlive the verifier.
  Verifier(PublishedUpdate& update, bool json) : update_(update), json_(json) {}

  // The number of problems found.
  int Run(const ConsistencyOptions& options) {
    const oqsUpdatePolicy& policy = update_.policy();
    for (const std::string& note : update_.documentNotes()) {
      if (!json_) std::printf("ok   %s\n", note.c_str());
    }
    // Problems found while the update was opened count like those found below, so they too make
    // the command fail.
    for (const auto& problem : update_.documentProblems()) Problem(problem.first, problem.second);
    if (policy.retryCount == 0) Problem("policy", "retryCount is 0: the agent would download nothing");
    // index counts every entry, also those that fail, and names the entry's folder under scratch.
    // With three entries of which the second fails, index ends at 3 while delivered holds two.
    size_t index = 0;
    std::vector<Delivered> delivered;
    for (size_t s = 0; s < policy.services.size(); ++s) {
      const oqsUpdateService& service = policy.services[s];
      for (const oqsUpdateFile& file : service.files) {
        const std::string who = service.name + "/" + file.name;
        std::string unpacked;
        if (CheckFile(who, file, index++, unpacked)) {
          // s keeps the position of the service, since a manifest has to come from an earlier
          // service to vouch for a type-1 file. unpacked is a path under scratch, where
          // CheckConsistency can still find the file.
          delivered.push_back({s, who, file.destination, file.updateType, file.version, file.hash, unpacked});
        }
      }
    }
    std::unique_ptr<oqcFileSealer> sealer = std::make_unique<oqcFileSealer>(update_.engine().module);
    std::vector<std::string> problems;
    CheckConsistency(delivered, options, *sealer, problems);
    for (const std::string& problem : problems) Problem("consistency", problem);

    const std::string summary = std::to_string(index) + " file(s) in " + std::to_string(policy.services.size()) +
                                " service(s): " +
                                (problems_.empty() ? "all verified" : std::to_string(problems_.size()) + " problem(s)");
    // JSON gives the result as one object at the end; in text mode the lines have been printed
    // along the way and just the summary is left.
    if (json_) {
      JsonObject document;
      document.AddString("location", update_.location()).AddString("updateUrl", update_.updateUrl());
      document.AddNumber("files", static_cast<long long>(index))
          .AddNumber("services", static_cast<long long>(policy.services.size()))
          .Add("documents", JsonArray(update_.documentObjects()))
          .Add("checked", JsonArray(rows_))
          .Add("problems", JsonArray(problems_))
          .AddBool("verified", problems_.empty());
      PrintJson(document, problems_.empty() ? "ok" : "fail");
    } else {
      std::printf("%s\n", summary.c_str());
    }
    return static_cast<int>(problems_.size());
  }

 private:
  // Reports a problem at once and also keeps it in problems_, whose size decides between verified
  // and failed. In JSON mode no FAIL line is printed, since plain text would spoil the single
  // object on standard output.
  void Problem(const std::string& who, const std::string& what) {
    if (json_) {
      AddJsonError(who, what);
    } else {
      std::printf("FAIL %s: %s\n", who.c_str(), what.c_str());
    }
    problems_.push_back(JsonObject().AddString("who", who).AddString("problem", what).Text());
  }

  // Checks one entry; true with unpacked set to the unpacked file when it is as the policy says.
  bool CheckFile(const std::string& who, const oqsUpdateFile& file, size_t index, std::string& unpacked) {
    // This problem does not end the check: the archive of such an entry is still tested, and the
    // entry can still return true.
    if (file.updateType < 1 || file.updateType > 3) {
      Problem(who, "updateType " + std::to_string(file.updateType) + ": the agent never selects it");
    }
    std::string archive, problem;
    if (!update_.Archive(file, index, archive, problem)) {
      Problem(who, problem);
      return false;
    }
    // The checks run from cheap to costly and stop at the first failure: size, then digest, and
    // only an archive that matches both is unpacked.
    const long long zipSize = static_cast<long long>(FileSize(archive));
    if (zipSize != file.zipSize) {
      Problem(who, Shown(archive) + ": archive size " + std::to_string(zipSize) + ", policy says " +
                       std::to_string(file.zipSize));
      return false;
    }
    const std::string zipHash = FileDigest(archive);
    if (!SameText(zipHash, file.zipHash)) {
      Problem(who, Shown(archive) + ": archive SHA-256 " + zipHash + ", policy says " + file.zipHash);
      return false;
    }
    // Each entry unpacks into its own numbered folder, so two entries with the same file name
    // cannot overwrite each other.
    const std::string folder = update_.scratch() + "/files/" + std::to_string(index);
    std::vector<std::string> items;
    std::string error;
    if (!ExtractArchive(archive, folder, items, error)) {
      Problem(who, error);
      return false;
    }
    // The file is looked up by the last part of the destination: for /opt/x/tool the archive must
    // hold tool. Further items in it are not reported.
    const std::string item = oqcPathUtil::GetFileName(file.destination);
    unpacked = folder + "/" + item;
    if (!IsRegularFile(unpacked)) {
      std::string held;
      for (const std::string& name : items) held += (held.empty() ? "" : ", ") + name;
      Problem(who, Shown(archive) + ": holds " + (held.empty() ? "nothing" : held) + "; the agent needs " + item);
      return false;
    }
    const long long size = static_cast<long long>(FileSize(unpacked));
    if (size != file.size) {
      Problem(who, item + " in " + Shown(archive) + ": size " + std::to_string(size) + ", policy says " +
                       std::to_string(file.size));
      return false;
    }
    const std::string hash = FileDigest(unpacked);
    // The policy's hash may be that of the whole file or the one TrimmedFileDigest gives; either
    // is accepted. The message shows the whole file's digest.
    if (!SameText(hash, file.hash) && !SameText(TrimmedFileDigest(unpacked), file.hash)) {
      Problem(who, item + " in " + Shown(archive) + ": SHA-256 " + hash + ", policy says " + file.hash);
      return false;
    }
    if (!json_) {
      std::printf("ok   %-32s type %d  %s  %s -> %s\n", who.c_str(), file.updateType, file.version.c_str(),
                  file.source.c_str(), file.destination.c_str());
    }
    std::vector<std::string> deltas;
    // A bad delta is reported through Problem and left out of the row, but the entry still passes:
    // its full archive has been verified by now.
    for (size_t d = 0; d < file.deltas.size(); ++d) {
      if (CheckDelta(who, file, file.deltas[d], index * 1000 + d)) {
        deltas.push_back(JsonObject()
                             .AddString("baseHash", file.deltas[d].baseHash)
                             .AddString("source", file.deltas[d].source)
                             .AddNumber("size", file.deltas[d].size)
                             .Text());
      }
    }
    // Only entries that pass get a row, so in the JSON a failed entry appears under problems and
    // not under checked, while files counts both.
    rows_.push_back(JsonObject()
                        .AddString("who", who)
                        .AddNumber("updateType", file.updateType)
                        .AddString("version", file.version)
                        .AddString("source", file.source)
                        .AddString("destination", file.destination)
                        .AddNumber("size", file.size)
                        .AddNumber("zipSize", file.zipSize)
                        .Add("deltas", JsonArray(deltas))
                        .Text());
    return true;
  }

  // One delta of an entry: present with its recorded size and SHA-256, rebuilding a file of the entry's
  // size. Which base it needs cannot be checked here: the agent checks the result.
  bool CheckDelta(const std::string& who, const oqsUpdateFile& file, const oqsFileDelta& delta, size_t index) {
    // The delta is presented as a file entry so that Archive can locate or fetch it like a full
    // archive; source and zipSize are the fields filled in.
    oqsUpdateFile asArchive;
    asArchive.source = delta.source;
    asArchive.zipSize = delta.size;
    std::string path, problem;
    if (!update_.Archive(asArchive, index, path, problem)) {
      Problem(who, "delta " + problem);
      return false;
    }
    const long long size = static_cast<long long>(FileSize(path));
    const std::string hash = FileDigest(path);
    oq::cmn::oqUInt64 declared = 0;
    // One mismatch is reported per delta, the first in this order: size, SHA-256, then the content
    // size the delta declares, which must equal the size of the file to rebuild.
    if (size != delta.size) {
      Problem(who, "delta " + Shown(path) + ": size " + std::to_string(size) + ", policy says " + std::to_string(delta.size));
    } else if (!SameText(hash, delta.hash)) {
      Problem(who, "delta " + Shown(path) + ": SHA-256 " + hash + ", policy says " + delta.hash);
    } else if (!DeltaContentSize(path, declared) || declared != static_cast<oq::cmn::oqUInt64>(file.size)) {
      Problem(who, "delta " + Shown(path) + ": not a zstd frame rebuilding " + std::to_string(file.size) + " bytes");
    } else {
      if (!json_) {
        // The share is relative to the archive: a delta of 25000 bytes beside an archive of
        // 1000000 shows 2.5 %. A zipSize of 0 shows 0.0 instead of dividing by zero. The base hash
        // is cut to its first 16 characters.
        std::printf("ok   %-32s delta from %s: %s, %lld bytes (%.1f %% of the archive)\n", who.c_str(),
                    delta.baseHash.substr(0, 16).c_str(), delta.source.c_str(), size,
                    file.zipSize > 0 ? 100.0 * static_cast<double>(size) / static_cast<double>(file.zipSize) : 0.0);
      }
      return true;
    }
    return false;
  }

  // An archive as the publisher knows it: its path in the folder, or the URL it was fetched from.
  std::string Shown(const std::string& archive) const {
    // A path under scratch/fetched is a temporary download that means nothing to the publisher, so
    // the update's location followed by dots is shown. Any other path is returned as it is.
    const std::string scratch = update_.scratch() + "/fetched/";
    if (archive.compare(0, scratch.size(), scratch) != 0) return archive;
    return update_.location() + "...";
  }

  PublishedUpdate& update_;
  bool json_;
  std::vector<std::string> rows_;
  std::vector<std::string> problems_;
};

}  // namespace

int RunVerify(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kVerifyHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--url", "--agent"}, {"--json", "--allow-unvouched"}, args, error)) {
    return UsageError("verify", error);
  }
  std::string location;
  if (args.Has("--url")) {
    if (!args.positional.empty()) return UsageError("verify", "expected OUT_FOLDER or --url URL, not both");
    location = args.Value("--url");
    if (!IsUrl(location)) return UsageError("verify", "--url " + location + ": expected an http, https or file URL");
  } else {
    if (args.positional.size() != 1) return UsageError("verify", "expected OUT_FOLDER (or --url URL)");
    location = args.positional[0];
    if (!IsDirectory(location)) return Fail(location + ": no such folder");
  }
  oqcCryptoModule* module = BindModule(error);
  if (module == nullptr) return Fail(error);
  PublishedUpdate update;
  if (!update.Open(location, module, error)) {
    // The documents the agent refuses are what makes it refuse the update: name them first.
    for (const auto& problem : update.documentProblems()) {
      // No Verifier exists yet, so the choice between JSON and text that Problem makes is repeated
      // here.
      if (Options().json) {
        AddJsonError(problem.first, problem.second);
      } else {
        std::printf("FAIL %s: %s\n", problem.first.c_str(), problem.second.c_str());
      }
    }
    return Fail(error);
  }
  ConsistencyOptions options;
  // ProgramFolder's result is joined without a separator, so it has to end in one.
  options.agentPath = args.Value("--agent", ProgramFolder() + "tvginst");
  options.codecPath = Options().codecPath;
  options.allowUnvouched = args.Has("--allow-unvouched");
  Verifier verifier(update, args.Has("--json"));
  // The count is reduced to 0 or 1, because an exit status keeps only its low 8 bits: 256 problems
  // would otherwise read as success.
  return verifier.Run(options) == 0 ? 0 : 1;
}

}  // namespace tvgpub
