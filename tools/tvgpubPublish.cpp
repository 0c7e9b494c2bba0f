// publish: from a description and its payload files, the folder a web server serves: one
// password-protected 7z archive per file, the sealed redirection documents in their archives, and
// the sealed policy in tvginst.oqc.7z.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "oq/cmn/oqcPathUtil.h"
#include "oqcFileSealer.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubDescription.h"
#include "tvgpubMessages.h"
#include "tvgpubPolicySign.h"
#include "oqDocumentSignature.h"

using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

const char kPublishHelp[] =
    "usage: tvgpub publish DESCRIPTION OUT_FOLDER [--update-url URL] [--force]\n"
    "                      [--policy-key PRIVATE.pem] [--serial N] [--expires WHEN]\n"
    "Publishes the update that DESCRIPTION (XML, see docs/publishing.md) describes into OUT_FOLDER:\n"
    "  OUT_FOLDER/<source>          one 7z archive per file (archive password of this build), holding\n"
    "                               the payload under the file name of its destination\n"
    "  OUT_FOLDER/lists/...         sealed redirection documents in their 7z archives\n"
    "  OUT_FOLDER/tvginst.oqc.7z    the sealed policy; place it beside tvginst\n"
    "Each sealed document travels with NAME.sig, its Ed25519 signature, and carries serial (and expires)\n"
    "on its root element.\n"
    "Sizes and SHA-256 digests of every file and archive are filled in. Serve OUT_FOLDER at the policy's\n"
    "updateUrl with any static web server.\n"
    "  --update-url URL  the policy's updateUrl (overrides the description's <updateUrl>)\n"
    "  --force           replace an existing OUT_FOLDER\n"
    "  --policy-key FILE the PEM Ed25519 key that signs the documents (default: this build's\n"
    "                    policy-signing key; keep the release key offline)\n"
    "  --serial N        the documents' serial (default: the current UTC time in seconds since 1970);\n"
    "                    agents refuse a document whose serial is below one they accepted\n"
    "  --expires WHEN    a UTC time such as 2027-03-01T00:00:00Z after which agents refuse the documents\n"
    "The folder is built under a temporary name beside OUT_FOLDER and renamed at the end: a failed run\n"
    "leaves OUT_FOLDER as it was.\n";

// A folder that is removed with everything in it unless released.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  ~ScratchFolder() {
    if (!path_.empty()) RemoveTree(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// Packs one payload at staging/<source> and fills in the four computed values.
bool PackFile(const std::string& staging, const std::string& label, PubFile& file, std::string& error) {
  const std::string archive = staging + "/" + file.source;
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(archive), error)) return false;
  Progress("packing " + label + " -> " + file.source);
  file.size = FileSize(file.payload);
  file.hash = FileDigest(file.payload);
  if (file.size == 0 || file.hash.empty()) {
    error = file.payload + ": cannot read the payload";
    return false;
  }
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

// Seals text under itemName, signs the sealed bytes and packs both into staging/<source>.
bool PackSealedDocument(oqcFileSealer& sealer, const std::string& key, const std::string& staging,
                        const std::string& text, const std::string& itemName, const std::string& source,
                        std::string& error) {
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
  bool ok = WriteDocumentSignature(sealed, key, error) && MakeFolders(oqcPathUtil::GetDirectoryName(archive), error) &&
            MakeArchive(archive, items, error);
  RemoveTree(work);
  return ok;
}

// Puts the finished staging folder at out (replacing an existing one only when asked).
bool PutInPlace(ScratchFolder& staging, const std::string& out, bool force, std::string& error) {
  std::string old;
  if (IsDirectory(out) || IsRegularFile(out)) {
    if (!force) {
      error = out + ": already exists (use --force to replace it)";
      return false;
    }
    old = out + ".tvgpub-old-" + std::to_string(getpid());
    if (rename(out.c_str(), old.c_str()) != 0) {
      error = out + ": cannot move the old folder aside";
      return false;
    }
  }
  if (rename(staging.path().c_str(), out.c_str()) != 0) {
    error = out + ": cannot put the published folder in place";
    if (!old.empty()) rename(old.c_str(), out.c_str());
    return false;
  }
  staging.Release();
  if (!old.empty()) RemoveTree(old);
  return true;
}

}  // namespace

int RunPublish(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kPublishHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--update-url", "--policy-key", "--serial", "--expires"}, {"--force"}, args, error)) {
    return UsageError("publish", error);
  }
  if (args.positional.size() != 2) return UsageError("publish", "expected DESCRIPTION and OUT_FOLDER");
  const std::string out = oqcPathUtil::RemoveSeparator(AbsolutePath(args.positional[1]));
  const bool force = args.Has("--force");
  if (!force && (IsDirectory(out) || IsRegularFile(out))) {
    return Fail(out + ": already exists (use --force to replace it)");
  }

  PubDescription description;
  if (!ReadDescription(args.positional[0], description, error)) return Fail(error);
  if (args.Has("--update-url")) description.updateUrl = args.Value("--update-url");
  if (description.updateUrl.empty()) {
    return Fail(args.positional[0] + ": no updateUrl: give <policy><updateUrl> or --update-url");
  }
  if (description.retryCount.empty()) description.retryCount = "3";

  std::string serial, expires;
  if (!ReadFreshnessOptions(args, serial, expires, error)) return UsageError("publish", error);
  const std::string keyPath = PolicyKeyPath(args);
  std::string key;
  if (!ReadPolicyKey(keyPath, key, error)) return Fail(error);
  struct KeyWipe {
    std::string& pem;
    ~KeyWipe() { ForgetPolicyKey(pem); }
  } wipe{key};

  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  std::string parentError;
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(out), parentError)) return Fail(parentError);
  ScratchFolder staging(out + ".tvgpub-" + std::to_string(getpid()) + ".tmp");
  RemoveTree(staging.path());
  if (!MakeFolders(staging.path(), error)) return Fail(error);

  size_t count = 0;
  for (PubService& service : description.services) {
    for (PubFile& file : service.files) {
      if (!PackFile(staging.path(), service.name + "/" + file.name, file, error)) return Fail(error);
      ++count;
    }
    for (PubRedirection& redirection : service.redirections) {
      for (PubFile& file : redirection.files) {
        if (!PackFile(staging.path(), service.name + "/" + file.name, file, error)) return Fail(error);
        ++count;
      }
      std::string text;
      if (!WriteRedirectionText(redirection, text) || !StampFreshness(text, "fileRedirection", serial, expires)) {
        return Fail("cannot write redirection " + redirection.name);
      }
      Progress("sealing and signing redirection " + redirection.name + " -> " + redirection.source);
      if (!PackSealedDocument(*sealer, key, staging.path(), text, RedirectionItemName(redirection.source),
                              redirection.source, error)) {
        return Fail(error);
      }
    }
  }
  std::string policy;
  if (!WritePolicyText(description, policy) || !StampFreshness(policy, "oqUpdate", serial, expires)) {
    return Fail("cannot write the policy document");
  }
  Progress("sealing and signing the policy -> tvginst.oqc.7z");
  if (!PackSealedDocument(*sealer, key, staging.path(), policy, "tvginst.oqc", "tvginst.oqc.7z", error)) {
    return Fail(error);
  }
  if (!PutInPlace(staging, out, force, error)) return Fail(error);

  std::printf("published %zu file(s) in %zu service(s) to %s\n", count, description.services.size(), out.c_str());
  std::printf("signed with %s, serial %s%s%s\n", keyPath.c_str(), serial.c_str(),
              expires.empty() ? "" : ", expires ", expires.c_str());
  std::printf("serve %s at %s; place %s/tvginst.oqc.7z beside tvginst\n", out.c_str(),
              description.updateUrl.c_str(), out.c_str());
  return 0;
}

}  // namespace tvgpub
