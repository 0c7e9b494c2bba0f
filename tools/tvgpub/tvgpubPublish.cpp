// publish: from a description and its payload files, the folder a web server serves: one
// password-protected 7z archive per file, the sealed redirection documents in their archives, and
// the sealed policy in tvginst.oqc.7z.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubConsistency.h"
#include "tvgpubDeltaBases.h"
#include "tvgpubDescription.h"
#include "tvgpubGuards.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"
#include "tvgpubPolicySign.h"
#include "tvgpubRoot.h"

using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

// Much of this repeats values held elsewhere, such as the 30 days of kDefaultExpiryDays, the 3 of
// deltaKeep and the name in kPublishedMarker, so a change to one of those needs a change here.
const char kPublishHelp[] =
    "usage: tvgpub publish DESCRIPTION OUT_FOLDER [--update-url URL] [--force] [--agent TVGINST]\n"
    "                      [--allow-unvouched] [--policy-key PRIVATE.pem] [--serial N] [--expires WHEN]\n"
    "                      [--previous DIR] [--roots DIR] [--allow-untrusted-key] [--dry-run] [--json]\n"
    "                      [--delta-from PREVIOUS]... [--delta-keep N]\n"
    "Publishes the update that DESCRIPTION (XML, see docs/publishing.md) describes into OUT_FOLDER:\n"
    "  OUT_FOLDER/<source>          one 7z archive per file (archive password of this build), holding\n"
    "                               the payload under the file name of its destination\n"
    "  OUT_FOLDER/lists/...         sealed redirection documents in their 7z archives\n"
    "  OUT_FOLDER/tvginst.oqc.7z    the sealed policy; place it beside tvginst\n"
    "Each document archive NAME.7z has NAME.7z.sig beside it: its size and SHA-256 signed for this product,\n"
    "its role and its place; serve and install both. Each document carries serial and expires on its root\n"
    "element; the policy names each redirection's serial as its minSerial.\n"
    "Sizes and SHA-256 digests of every file and archive are filled in. Serve OUT_FOLDER at the policy's\n"
    "updateUrl with any static web server.\n"
    "  --update-url URL  the policy's updateUrl (overrides the description's <updateUrl>)\n"
    "  --force           replace an existing OUT_FOLDER that tvgpub published (it holds .tvgpub-published;\n"
    "                    an empty folder is replaced without it);\n"
    "                    never a folder holding the description or a payload\n"
    "  --agent TVGINST   the tvginst clients run, when the update delivers none (default: the one beside\n"
    "                    tvgpub); a delivered manifest must list it and the codec (--codec) with their digests\n"
    "  --allow-unvouched publish type-1 files that no manifest delivered by an earlier service vouches for\n"
    "                    (only when the installed manifest already records them)\n"
    "  --policy-key FILE a PEM Ed25519 key that signs the documents (default: this build's\n"
    "                    policy-signing key; keep the release key offline); once per key when the root's\n"
    "                    policy threshold asks for several signatures\n"
    "  --roots DIR       the signed roots (N.root, N.root.sig, see tvgpub root): the chain is checked, the\n"
    "                    keys are judged by its newest root, and the roots are published in OUT_FOLDER/root/\n"
    "  --serial N        the documents' serial (default: the current UTC time in seconds since 1970, or\n"
    "                    one above the previous publication's when that is not lower);\n"
    "                    agents refuse a document whose serial is below one they accepted\n"
    "  --expires WHEN    a UTC time such as 2027-03-01T00:00:00Z after which agents refuse the documents\n"
    "                    (default: 30 days from now; keep it alive with tvgpub refresh)\n"
    "  --previous DIR    the previous publication (default: OUT_FOLDER when it holds one); the serial must\n"
    "                    be above its serial, or clients that accepted it refuse the new documents\n"
    "  --allow-untrusted-key  sign with a key this build's agents do not trust (for agents built with\n"
    "                    another TVG_POLICY_TRUSTED_KEY); refused without it\n"
    "  --delta-from PREVIOUS  an earlier publication (a folder or its URL; give several, e.g. the last\n"
    "                    three): for each file whose entry (service and name) it publishes with other\n"
    "                    content, a zstd delta from that version to the new one at\n"
    "                    OUT_FOLDER/deltas/<source>.<digest>.zst, listed in the file's entry; kept only when\n"
    "                    at most half the size of the file's archive. Agents holding that version fetch the\n"
    "                    delta instead of the archive; any other agent, or any failure, takes the archive\n"
    "  --delta-keep N    deltas from at most the N newest earlier versions of each file (default 3)\n"
    "  --dry-run         check everything, write nothing, and say what would be published\n"
    "  --json            print the result as one JSON object\n"
    "Before packing, the update is checked: a delivered manifest (tvginfo.oqc) must list tvginst and 7z.so\n"
    "as clients will run them and match every delivered file it lists; every type-1 file must be vouched\n"
    "for, with its version, by a manifest delivered in an earlier service.\n"
    "The folder is built under a temporary name beside OUT_FOLDER and renamed at the end: a failed or\n"
    "interrupted run (Ctrl-C, SIGTERM) leaves OUT_FOLDER as it was and no temporary folder.\n";

// Written into the staging folder by RunPublish and looked for by CheckOutFolder in a later run.
// Renaming it would make --force refuse folders published before.
const char kPublishedMarker[] = ".tvgpub-published";

// The staging folder an interrupting signal removes before the process ends.
char gInterruptedStaging[4096];

// Runs as a signal handler, so it works on a fixed buffer and not on a std::string. It removes the
// registered folder, then lets the signal take its normal effect.
void RemoveStagingAndDie(int signal) {
  // An empty buffer means that no folder is registered, because none was made yet or because it
  // was already released.
  if (gInterruptedStaging[0] != '\0') {
    // Only async-signal-safe calls: a child removes the folder, this process waits for it.
    const pid_t child = fork();
    if (child == 0) {
      // rm is started directly, without a shell, so spaces or special characters in the path have
      // no effect, and "--" keeps a path from being read as an option.
      char* const arguments[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), const_cast<char*>("--"),
                                 gInterruptedStaging, nullptr};
      char* const environment[] = {nullptr};
      execve("/bin/rm", arguments, environment);
      // Reached only when rm could not be started. _exit skips the exit handlers and the stdio
      // buffers the child inherited, which would otherwise be written out twice.
      _exit(127);
    }
    if (child > 0) {
      int status;
      // Another signal can interrupt the wait, so it is repeated until the child has ended or
      // waitpid fails for a different reason.
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::signal(signal, SIG_DFL);
  // With the default action restored, raising the signal again ends the process by that signal, so
  // a shell or a calling script sees an interrupted run and not an ordinary exit.
  raise(signal);
}

// A folder that is removed with everything in it unless released, also when a signal ends the run.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {
    // Paths of up to 4095 bytes fit with their closing zero. A longer one is not registered and
    // the handlers are not installed; the destructor still removes the folder when the run ends
    // normally.
    if (path_.size() < sizeof(gInterruptedStaging)) {
      // The path is copied before the handlers are installed, so the first signal that reaches
      // them finds it complete.
      std::memcpy(gInterruptedStaging, path_.c_str(), path_.size() + 1);
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, RemoveStagingAndDie);
    }
  }
  ~ScratchFolder() {
    Forget();
    if (!path_.empty()) RemoveTree(path_);
  }
  // Not copyable, because two objects with one path would both remove it, and because there is
  // only one buffer for the handler.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // Gives up ownership once the folder has been renamed into place. With path_ empty the
  // destructor removes nothing.
  void Release() {
    Forget();
    path_.clear();
  }

 private:
  // Blocks signals while the buffer is changed, so the handler runs either before the change or
  // after it. The earlier mask is restored instead of unblocking everything, so signals that were
  // blocked before stay so.
  static void Forget() {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    gInterruptedStaging[0] = '\0';
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  std::string path_;
};

// Whether inner is folder or lies below it (paths resolved through symbolic links where they exist).
bool IsWithin(const std::string& inner, const std::string& folder) {
  std::error_code code;
  const std::string a = std::filesystem::weakly_canonical(inner, code).string();
  const std::string b = std::filesystem::weakly_canonical(folder, code).string();
  // The character after the prefix must be a slash: for the folder /srv/out, /srv/out/a.bin lies
  // within it but /srv/out2/a.bin does not, as its character at index 8 is "2". The root folder is
  // a case of its own because its name already ends in the slash.
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && (b == "/" || a[b.size()] == '/'));
}

// OUT_FOLDER may be replaced only when tvgpub made it, and never when it holds an input.
bool CheckOutFolder(const std::string& out, const std::string& descriptionPath, const PubDescription& description,
                    bool force, std::string& error) {
  // Returns true when there is a conflict and sets error itself, so the callers below return false
  // at once.
  const auto holds = [&](const std::string& input, const std::string& what) {
    if (!IsWithin(input, out)) return false;
    error = out + ": holds " + what + " " + input + "; publish to a folder of its own";
    return true;
  };
  // The inputs are tested before existence and before --force, so no option can make the run
  // replace a folder that holds the description or a payload.
  if (holds(descriptionPath, "the description")) return false;
  for (const PubService& service : description.services) {
    for (const PubFile& file : service.files) {
      if (holds(file.payload, "the payload")) return false;
    }
    for (const PubRedirection& redirection : service.redirections) {
      for (const PubFile& file : redirection.files) {
        if (holds(file.payload, "the payload")) return false;
      }
    }
  }
  // Nothing is there yet, so there is nothing to protect.
  if (!IsDirectory(out) && !IsRegularFile(out)) return true;
  std::error_code code;
  if (IsDirectory(out) && std::filesystem::is_empty(out, code) && !code) return true;  // nothing to lose
  if (!force) {
    error = out + ": already exists (use --force to replace a folder tvgpub published)";
    return false;
  }
  // --force alone is not enough, the marker must be present too. A regular file at this path fails
  // the test as well, since it cannot contain a marker.
  if (!IsRegularFile(out + "/" + kPublishedMarker)) {
    error = out + ": --force replaces only a folder tvgpub published (it holds " + kPublishedMarker +
            "); this one was not: remove it yourself if it should go";
    return false;
  }
  return true;
}

// The agent fetches relative sources below updateUrl: it must be a URL it can fetch.
bool IsFetchableUrl(const std::string& url) {
  if (url.find_first_of(" \t\r\n") != std::string::npos) return false;
  const std::string lower = oq::cmn::oqcStringUtil::ToLower(url);
  for (const char* scheme : {"http://", "https://", "file:///"}) {
    const size_t length = std::strlen(scheme);
    if (lower.compare(0, length, scheme) == 0 && url.size() > length) return true;
  }
  return false;
}

// The files of the description as the agent will see them, with the payloads' digests.
std::vector<Delivered> Deliveries(const PubDescription& description) {
  std::vector<Delivered> files;
  for (size_t index = 0; index < description.services.size(); ++index) {
    const PubService& service = description.services[index];
    const auto add = [&](const PubFile& file) {
      // Reads the payload for its digest, so a run reads the payloads here and again in PackFile.
      // A dry run does this reading too.
      files.push_back({index, service.name + "/" + file.name, file.destination, file.updateType, file.version,
                       FileDigest(file.payload), file.payload});
    };
    for (const PubFile& file : service.files) add(file);
    for (const PubRedirection& redirection : service.redirections) {
      for (const PubFile& file : redirection.files) add(file);
    }
  }
  return files;
}

// Packs one payload at staging/<source> and fills in the four computed values.
bool PackFile(const std::string& staging, const std::string& label, PubFile& file, std::string& error) {
  const std::string archive = staging + "/" + file.source;
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(archive), error)) return false;
  Progress("packing " + label + " -> " + file.source);
  // Measured before packing, so the values can be compared with the payload once the archive
  // exists.
  file.size = FileSize(file.payload);
  file.hash = FileDigest(file.payload);
  // A size of 0 counts as a failure, so an empty payload stops the run in the same way as one that
  // cannot be read.
  if (file.size == 0 || file.hash.empty()) {
    error = file.payload + ": cannot read the payload";
    return false;
  }
  // The item is named after the destination and not after the payload, so the payload may have
  // another file name on the publishing machine.
  if (!MakeArchive(archive, file.payload, oqcPathUtil::GetFileName(file.destination), error)) return false;
  file.zipSize = FileSize(archive);
  file.zipHash = FileDigest(archive);
  if (file.zipSize == 0 || file.zipHash.empty()) {
    error = archive + ": cannot read the archive just written";
    return false;
  }
  // The payload must not have changed while it was packed: its archive carries what was measured.
  if (FileDigest(file.payload) != file.hash) {
    error = file.payload + ": changed while it was being published";
    return false;
  }
  return true;
}

// Seals text under itemName, signs the sealed bytes and packs both into staging/<source>, then signs
// the archive itself for its role and place (staging/<source>.sig).
bool PackSealedDocument(oqcFileSealer& sealer, const std::vector<std::string>& keys, const std::string& staging,
                        const std::string& text, const std::string& itemName, const std::string& source,
                        const std::string& role, const std::string& place, std::string& error) {
  // The work folder lies inside staging, so it is removed with it when the run fails or is
  // interrupted.
  const std::string work = staging + "/.seal-work";
  if (!MakeFolders(work, error)) return false;
  const std::string sealed = work + "/" + itemName;
  if (!sealer.SealStringToFile(text, sealed)) {
    error = sealed + ": cannot seal " + itemName;
    return false;
  }
  const std::string archive = staging + "/" + source;
  const std::string signature = itemName + kDocumentSignatureSuffix;
  const std::vector<ArchiveItem> items = {{sealed, itemName}, {work + "/" + signature, signature}};
  // The steps depend on each other from left to right: the signature file has to exist before
  // packing, and the archive has to be finished before it is measured and signed. The document's
  // own signature uses the first key only, while the archive's signature file gets one from each
  // key.
  bool ok = WriteDocumentSignature(sealed, keys.front(), error) &&
            MakeFolders(oqcPathUtil::GetDirectoryName(archive), error) && MakeArchive(archive, items, error) &&
            WriteArchiveSignature(archive, role, place, keys, error);
  // Removed after success as well as failure. Otherwise the loose sealed document would be
  // published along with the archives, as the staging folder is renamed as a whole.
  RemoveTree(work);
  return ok;
}

// Puts the finished staging folder at out (replacing an existing one only when asked).
bool PutInPlace(ScratchFolder& staging, const std::string& out, bool force, std::string& error) {
  std::string old;
  if (IsDirectory(out) || IsRegularFile(out)) {
    // Tested again although CheckOutFolder did so at the start, because packing can take long and
    // the folder may have appeared or been filled since.
    if (!force && !std::filesystem::is_empty(out)) {
      error = out + ": already exists (use --force to replace a folder tvgpub published)";
      return false;
    }
    // The process id keeps the name apart from that of another run working on the same folder.
    old = out + ".tvgpub-old-" + std::to_string(getpid());
    if (rename(out.c_str(), old.c_str()) != 0) {
      error = out + ": cannot move the old folder aside";
      return false;
    }
  }
  if (rename(staging.path().c_str(), out.c_str()) != 0) {
    error = out + ": cannot put the published folder in place";
    // Puts the old folder back, so that the last good publication stays reachable under its name.
    if (!old.empty()) rename(old.c_str(), out.c_str());
    return false;
  }
  // Ownership ends as soon as the rename has worked, and only then is the old folder deleted, so
  // one complete publication exists until the end.
  staging.Release();
  if (!old.empty()) RemoveTree(old);
  return true;
}

oq::cmn::oqUInt64 DryRunSerial(const std::string& serial) {
  oq::cmn::oqUInt64 number = 0;
  oqfParseSerial(serial, number);
  return number;
}

}  // namespace

// Runs in three stages: options, keys, roots and contents are checked first, then a staging folder
// is filled, and last it takes the place of OUT_FOLDER. Up to the end of the dry-run block an
// error can return directly. After that the cleanup rests on the destructors of staging and wipe,
// so later steps should return too and not call exit.
int RunPublish(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kPublishHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words,
                 {"--update-url", "--agent", "--policy-key", "--serial", "--expires", "--previous", "--roots", "--delta-from",
                  "--delta-keep"},
                 {"--force", "--allow-unvouched", "--allow-untrusted-key", "--dry-run", "--json"}, args, error)) {
    return UsageError("publish", error);
  }
  if (args.positional.size() != 2) return UsageError("publish", "expected DESCRIPTION and OUT_FOLDER");
  const std::string out = oqcPathUtil::RemoveSeparator(AbsolutePath(args.positional[1]));
  const bool force = args.Has("--force");
  PubDescription description;
  if (!ReadDescription(args.positional[0], description, error)) return Fail(error);
  if (!CheckOutFolder(out, AbsolutePath(args.positional[0]), description, force, error)) return Fail(error);
  // Applied after the description is read, so the option wins, and before the checks, so the
  // overriding URL is tested like any other.
  if (args.Has("--update-url")) description.updateUrl = args.Value("--update-url");
  if (description.updateUrl.empty()) {
    return Fail(args.positional[0] + ": no updateUrl: give <policy><updateUrl> or --update-url");
  }
  if (!IsFetchableUrl(description.updateUrl)) {
    return Fail("updateUrl " + description.updateUrl + ": expected a URL starting with http://, https:// or file:///");
  }
  if (description.retryCount.empty()) description.retryCount = "3";
  std::vector<std::string> deltaFrom;
  for (const auto& value : args.values) {
    if (value.first == "--delta-from") deltaFrom.push_back(value.second);
  }
  size_t deltaKeep = 3;
  if (args.Has("--delta-keep")) {
    const std::string keep = args.Value("--delta-keep");
    // At most three digits are accepted, so stoul can neither throw nor overflow: 999 is the
    // largest value, "0" is allowed, and "-1" or "1000" is a usage error.
    if (keep.empty() || keep.size() > 3 || keep.find_first_not_of("0123456789") != std::string::npos) {
      return UsageError("publish", "--delta-keep " + keep + ": expected a number from 0 to 999");
    }
    deltaKeep = static_cast<size_t>(std::stoul(keep));
  }

  std::string serial, expires;
  if (!ReadFreshnessOptions(args, serial, expires, error)) return UsageError("publish", error);
  const std::vector<std::string> keyPaths = PolicyKeyPaths(args);
  const std::string keyPath = keyPaths.front();
  std::vector<std::string> keys;
  if (!ReadPolicyKeys(keyPaths, keys, error)) return Fail(error);
  // Placed after ReadPolicyKeys, which clears the vector itself on failure. From here on each
  // return wipes the keys, including those on errors.
  PolicyKeysWipe wipe{keys};
  std::vector<std::string> publicKeys;
  // Same order and length as keys. A key without a usable public half adds an empty string instead
  // of being skipped, so CheckSigningKeys sees an entry for each key.
  for (const std::string& key : keys) publicKeys.push_back(PolicyPublicKeyHex(key));
  const std::string publicKey = publicKeys.front();
  // The keys are judged by the newest root agents will hold: the chain published with --roots.
  oqsRoot newest = oqfBuiltInRoot();
  const std::string rootsFolder = args.Has("--roots") ? AbsolutePath(args.Value("--roots")) : std::string();
  if (!rootsFolder.empty()) {
    std::vector<std::string> lines;
    // newest starts as the built-in root and is passed on for the walk to update. A result other
    // than 0 makes each collected line an error, and the run stops before a key is judged by an
    // unverified chain.
    if (WalkRootFolder(rootsFolder, oqfBuiltInRoot(), newest, lines) != 0) {
      for (const std::string& line : lines) Fail("--roots " + rootsFolder + ": " + line);
      return 1;
    }
  }
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  // Without --previous the folder about to be replaced is the one to compare with, so publishing
  // repeatedly to one place has its serial checked against the last run.
  const std::string previous = args.Has("--previous") ? AbsolutePath(args.Value("--previous")) : out;
  if (!CheckSigningKeys(publicKeys, newest, args.Has("--allow-untrusted-key"), "the published documents", error) ||
      !CheckSerialAbove(previous, *sealer, args.Has("--serial"), serial, error)) {
    return Fail(error);
  }
  ConsistencyOptions consistency;
  consistency.agentPath = args.Value("--agent", ProgramFolder() + "tvginst");
  consistency.codecPath = Options().codecPath;
  consistency.allowUnvouched = args.Has("--allow-unvouched");
  std::vector<std::string> problems;
  // The problems are collected and reported together, so a description with several mistakes can
  // be corrected in one go.
  if (!CheckConsistency(Deliveries(description), consistency, *sealer, problems)) {
    for (const std::string& problem : problems) Fail(args.positional[0] + ": " + problem);
    return 1;
  }
  // Comes after the checks and before the first folder is created, so a dry run fails for the same
  // reasons as a real one up to this point. Packing, sealing and deltas are not tried.
  if (args.Has("--dry-run")) {
    size_t files = 0;
    for (const PubService& service : description.services) {
      files += service.files.size();
      for (const PubRedirection& redirection : service.redirections) files += redirection.files.size();
    }
    if (args.Has("--json")) {
      PrintJson(JsonObject()
                    .Add("dryRun", "true")
                    .AddString("out", out)
                    .AddString("updateUrl", description.updateUrl)
                    .AddNumber("files", static_cast<long long>(files))
                    .AddNumber("services", static_cast<long long>(description.services.size()))
                    .Add("serial", std::to_string(DryRunSerial(serial))),
                "ok");
      return 0;
    }
    std::printf("dry run: would publish %zu file(s) in %zu service(s) to %s\n", files, description.services.size(),
                out.c_str());
    std::printf("would sign with %s, serial %s%s%s; nothing written\n", keyPath.c_str(), serial.c_str(),
                expires.empty() ? "" : ", expires ", expires.c_str());
    return 0;
  }
  std::string parentError;
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(out), parentError)) return Fail(parentError);
  std::string stagingPath;
  if (!oq::cmn::oqfCreateUniqueFolder(out + ".tvgpub-", ".tmp", stagingPath)) {
    return Fail(out + ": cannot create a staging folder beside it: " + std::strerror(errno));
  }
  // From here the folder has an owner, and the returns below remove it until PutInPlace releases
  // it.
  ScratchFolder staging(stagingPath);
  // The earlier versions are read before anything is packed: a previous publication that cannot be read
  // stops the run, and OUT_FOLDER may be one of them.
  DeltaBases bases;
  if (!deltaFrom.empty()) {
    oqcCryptoModule* module = BindModule(error);
    if (module == nullptr || !bases.Open(deltaFrom, module, error)) return Fail(error);
  }
  size_t deltas = 0;
  // Packs first and then looks for deltas, so the size of the new archive is known when a delta is
  // weighed against it. file is changed in place: the digests, sizes and deltas set here are what
  // WriteFile later puts into the documents.
  const auto pack = [&](const std::string& serviceName, PubFile& file) {
    if (!PackFile(staging.path(), serviceName + "/" + file.name, file, error)) return false;
    if (!deltaFrom.empty() && !bases.AddDeltas(staging.path(), serviceName, file, deltaKeep, error)) return false;
    deltas += file.deltas.size();
    return true;
  };
  {
    // The block ends the PendingFile's life before packing starts. The marker is part of staging,
    // so it appears in OUT_FOLDER together with the rest.
    PendingFile marker(staging.path() + "/" + kPublishedMarker);
    if (!marker.Prepare(error)) return Fail(error);
    const std::string note = "published by tvgpub from " + AbsolutePath(args.positional[0]) + "\n";
    FILE* stream = std::fopen(marker.path().c_str(), "w");
    if (stream == nullptr || std::fputs(note.c_str(), stream) < 0 || std::fclose(stream) != 0 || !marker.Commit(error)) {
      return Fail(staging.path() + ": cannot write " + kPublishedMarker);
    }
  }

  size_t count = 0;
  for (PubService& service : description.services) {
    for (PubFile& file : service.files) {
      if (!pack(service.name, file)) return Fail(error);
      ++count;
    }
    for (PubRedirection& redirection : service.redirections) {
      for (PubFile& file : redirection.files) {
        if (!pack(service.name, file)) return Fail(error);
        ++count;
      }
      std::string text;
      // The text is written after the loop above, because it records the sizes and digests that
      // packing has just filled in.
      if (!WriteRedirectionText(redirection, text) || !StampFreshness(text, "fileRedirection", serial, expires)) {
        return Fail("cannot write redirection " + redirection.name);
      }
      Progress("sealing and signing redirection " + redirection.name + " -> " + redirection.source);
      // The source serves twice, as the archive's path below staging and as the signed place.
      // Agents ask for the archive by that source, so the two have to stay equal.
      if (!PackSealedDocument(*sealer, keys, staging.path(), text, RedirectionItemName(redirection.source),
                              redirection.source, kRoleRedirection, redirection.source, error)) {
        return Fail(error);
      }
    }
  }
  std::string policy;
  // The policy comes last because it describes the files of all services, which have to be packed
  // by now. StampMinSerial uses the serial the redirections were just stamped with; a higher one
  // would make agents refuse them.
  if (!WritePolicyText(description, policy) || !StampFreshness(policy, "oqUpdate", serial, expires) ||
      !StampMinSerial(policy, serial)) {
    return Fail("cannot write the policy document");
  }
  Progress("sealing and signing the policy -> tvginst.oqc.7z");
  if (!PackSealedDocument(*sealer, keys, staging.path(), policy, "tvginst.oqc", "tvginst.oqc.7z", kRolePolicy,
                          "tvginst.oqc.7z", error)) {
    return Fail(error);
  }
  if (!rootsFolder.empty() && newest.version > oqfBuiltInRoot().version) {
    // Agents walk root/N.root from the update URL: every version after the build's first is served.
    if (!MakeFolders(staging.path() + "/root", error)) return Fail(error);
    // Starts one above the built-in version, which agents of this build already hold. With 1 built
    // in and 3 as the newest, it copies 2.root, 2.root.sig, 3.root and 3.root.sig.
    for (oq::cmn::oqUInt64 version = oqfBuiltInRoot().version + 1; version <= newest.version; ++version) {
      for (const char* suffix : {"", kArchiveSignatureSuffix}) {
        const std::string name = std::to_string(version) + kRootSuffix + suffix;
        std::error_code code;
        std::filesystem::copy_file(rootsFolder + "/" + name, staging.path() + "/root/" + name, code);
        // A gap in the chain would stop agents on their way to the newest root, so one file that
        // cannot be copied ends the run before anything is put in place.
        if (code) return Fail(rootsFolder + "/" + name + ": cannot be copied: " + code.message());
      }
    }
  }
  // The last step that can fail. What follows only reports, so success is not printed for a folder
  // that is not yet in place.
  if (!PutInPlace(staging, out, force, error)) return Fail(error);

  if (args.Has("--json")) {
    oq::cmn::oqUInt64 serialNumber = 0;
    oqfParseSerial(serial, serialNumber);
    PrintJson(JsonObject()
                  .AddString("out", out)
                  .AddString("updateUrl", description.updateUrl)
                  .AddNumber("files", static_cast<long long>(count))
                  .AddNumber("services", static_cast<long long>(description.services.size()))
                  .AddNumber("deltas", static_cast<long long>(deltas))
                  .AddString("policyArchive", out + "/tvginst.oqc.7z")
                  .Add("serial", std::to_string(serialNumber))
                  .Add("expires", expires.empty() ? "null" : JsonString(expires))
                  .Add("key", JsonObject()
                                  .AddString("path", AbsolutePath(keyPath))
                                  .Add("publicKey", publicKey.empty() ? "null" : JsonString(publicKey))
                                  .Text()),
              "ok");
    return 0;
  }
  std::printf("published %zu file(s) in %zu service(s) to %s\n", count, description.services.size(), out.c_str());
  if (!deltaFrom.empty()) std::printf("with %zu delta(s) from %zu earlier publication(s)\n", deltas, deltaFrom.size());
  std::printf("signed with %s for product %s, serial %s, expires %s\n", keyPath.c_str(),
              oqfBuiltInProductId().c_str(), serial.c_str(), expires.c_str());
  std::printf("serve %s at %s; place %s/tvginst.oqc.7z and tvginst.oqc.7z.sig beside tvginst\n", out.c_str(),
              description.updateUrl.c_str(), out.c_str());
  // The reminder names the expiry because the signed documents stop being accepted at that time
  // even if nothing on the server changes.
  std::printf("run tvgpub refresh %s before %s (for example daily from cron): agents refuse the documents "
              "from then on\n", out.c_str(), expires.c_str());
  return 0;
}

}  // namespace tvgpub
