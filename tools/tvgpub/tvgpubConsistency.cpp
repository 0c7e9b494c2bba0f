/*
 * Checks that the files of one update agree with the manifests delivered among them, before
 * clients meet a mismatch. The first pass unseals each manifest, turns its entries into client
 * paths, and compares them with the start-up files and the other deliveries. The second pass takes
 * files updated by version and looks for a manifest from an earlier service that vouches for their
 * hash and version. It relies on the manifests gathered by the first pass, so the two cannot be
 * swapped. Findings are collected as texts in problems rather than stopping at the first.
 */
#include "tvgpubConsistency.h"

#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "tvgpubCommon.h"

using oq::cmn::oqcFileUtil;
using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

struct ManifestEntry {
  std::string path;  // absolute, as on clients
  std::string hash, subHash, version;
};

// file points into the caller's vector of deliveries, which must stay unchanged while these
// objects are in use.
struct DeliveredManifest {
  const Delivered* file;
  std::vector<ManifestEntry> entries;
};

// Used for digests and for paths alike, so both are compared without regard to upper and lower
// case.
bool Same(const std::string& a, const std::string& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

bool Vouches(const ManifestEntry& entry, const std::string& hash) {
  // An empty hash matches nothing, so a file that could not be hashed is not vouched for by an
  // entry whose hash is empty too. Either of the two recorded hashes is enough.
  return !hash.empty() && (Same(entry.hash, hash) || (!entry.subHash.empty() && Same(entry.subHash, hash)));
}

std::string StripLeadingSlashes(std::string text) {
  while (!text.empty() && text[0] == '/') text.erase(0, 1);
  // "//bin/x" becomes "bin/x", so that it is joined below another folder as a relative path.
  return text;
}

// The entries of a manifest as the agent resolves them, relative to the manifest's installed folder.
bool ReadEntries(const Delivered& manifest, oqcFileSealer& sealer, std::vector<ManifestEntry>& entries,
                 std::string& problem) {
  std::string text;
  if (!sealer.UnsealFileToString(manifest.content, text)) {
    problem = manifest.who + ": the delivered manifest does not unseal with this build's key; every client's "
                             "integrity checks would fail";
    return false;
  }
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode("policy")) {
    problem = manifest.who + ": the delivered manifest holds no <policy> document";
    return false;
  }
  const std::string folder = oqcPathUtil::GetDirectoryName(manifest.destination);
  // A manifest without these nodes is no error here: it gives no entries, and CheckStartupFile
  // then reports the files it fails to list.
  if (xml.FindChildNode("files_info") && xml.FindChildNode("directory_info")) {
    do {
      std::string directory;
      xml.GetAttribText("path", directory);
      if (!xml.FindChildNode("file_info")) continue;
      do {
        ManifestEntry entry;
        std::string name;
        if (!xml.GetAttribText("name", name)) break;
        // For a manifest installed as /opt/p/tvginfo.oqc, the directory "/bin" and the name
        // "tvginst" join to "/bin/tvginst". Without its leading slash that is placed below /opt/p,
        // giving /opt/p/bin/tvginst.
        const std::string joined = oqcPathUtil::AppendPath(directory, StripLeadingSlashes(name));
        entry.path = oqcPathUtil::AppendPath(folder, StripLeadingSlashes(joined));
        xml.GetAttribText("hash", entry.hash);
        xml.GetAttribText("sub_hash", entry.subHash);
        xml.GetAttribText("version", entry.version);
        entries.push_back(entry);
      } while (xml.FindNextNode());
      // Climbs from the file entries back to their directory; without it the outer FindNextNode
      // would not move on to the next directory.
      xml.FindParentNode();
    } while (xml.FindNextNode());
  }
  return true;
}

const ManifestEntry* Find(const std::vector<ManifestEntry>& entries, const std::string& path) {
  for (const ManifestEntry& entry : entries) {
    if (Same(entry.path, path)) return &entry;
  }
  return nullptr;
}

// The agent's start-up checks itself and its codec library against the manifest: an update that
// breaks that check can never be followed by another one.
void CheckStartupFile(const DeliveredManifest& manifest, const std::vector<Delivered>& files, const std::string& name,
                      const std::string& fallback, std::vector<std::string>& problems) {
  const ManifestEntry* listed = nullptr;
  for (const ManifestEntry& entry : manifest.entries) {
    // Matches by file name in whatever folder, since the caller knows only the name; if several
    // entries carry it, the last one counts.
    if (oqcPathUtil::GetFileName(entry.path) == name) listed = &entry;
  }
  if (listed == nullptr) {
    problems.push_back(manifest.file->who + ": the delivered manifest does not list " + name +
                       ": every client's next run would stop with \"" + name +
                       " check integrity fail\" and could never be updated again");
    return;
  }
  std::string hash, from;
  for (const Delivered& file : files) {
    // A copy in this update is what clients will run afterwards, so it takes precedence over the
    // local fallback. If several deliveries have this destination, the last one counts.
    if (Same(file.destination, listed->path)) {
      hash = file.hash;
      from = "delivered by " + file.who;
    }
  }
  if (hash.empty()) {
    // Nothing in the update replaces the file, so the local copy at fallback stands in for the one
    // clients already have.
    hash = FileDigest(fallback);
    from = fallback;
    if (hash.empty()) {
      problems.push_back(manifest.file->who + ": cannot read " + fallback + " to compare with the manifest's " + name);
      return;
    }
  }
  if (!Vouches(*listed, hash)) {
    problems.push_back(manifest.file->who + ": the delivered manifest lists " + name + " with SHA-256 " + listed->hash +
                       ", but clients will run " + hash + " (" + from + "): every client's next run would stop with \"" +
                       name + " check integrity fail\"");
  }
}

}  // namespace

bool IsManifestDestination(const std::string& destination) {
  return oqcPathUtil::GetFileName(destination) == kManifestFileName;
}

bool CheckConsistency(const std::vector<Delivered>& files, const ConsistencyOptions& options, oqcFileSealer& sealer,
                      std::vector<std::string>& problems) {
  // The caller's list may already hold findings, so the result depends on whether this call added
  // more.
  const size_t before = problems.size();
  std::vector<DeliveredManifest> manifests;
  for (const Delivered& file : files) {
    if (!IsManifestDestination(file.destination)) continue;
    DeliveredManifest manifest{&file, {}};
    std::string problem;
    if (!ReadEntries(file, sealer, manifest.entries, problem)) {
      problems.push_back(problem);
      // An unreadable manifest is not kept for the second pass, so files that depend on it alone
      // are reported there as well.
      continue;
    }
    CheckStartupFile(manifest, files, "tvginst", options.agentPath, problems);
    CheckStartupFile(manifest, files, "7z.so", options.codecPath, problems);
    // Every delivered file the manifest lists must be the one it vouches for.
    for (const Delivered& other : files) {
      const ManifestEntry* entry = Find(manifest.entries, other.destination);
      // A file the manifest does not list is accepted here, and the manifest is not compared with
      // itself.
      if (entry == nullptr || &other == &file || Vouches(*entry, other.hash)) continue;
      problems.push_back(other.who + ": SHA-256 " + other.hash + " differs from " + entry->hash + ", which the manifest " +
                         file.who + " records for " + other.destination +
                         " (changed after tvgpub manifest?): clients would not vouch for it after the update");
    }
    manifests.push_back(std::move(manifest));
  }

  // A version-managed file is checked after download against the installed manifest, and its
  // version is read from it on every later run: a manifest delivered by an earlier service must
  // vouch for it and record the version delivered.
  for (const Delivered& file : files) {
    if (file.updateType != 1 || IsManifestDestination(file.destination)) continue;
    const ManifestEntry* entry = nullptr;
    const Delivered* by = nullptr;
    for (const DeliveredManifest& manifest : manifests) {
      // The service must be strictly earlier: for a file in service 2, a manifest from service 1
      // counts but one from service 2 does not.
      if (manifest.file->service >= file.service) continue;
      if (const ManifestEntry* found = Find(manifest.entries, file.destination)) {
        entry = found;
        by = manifest.file;
      }
    }
    if (entry == nullptr) {
      if (!options.allowUnvouched) {
        problems.push_back(file.who + ": update type 1 (by version) needs a manifest delivered in an earlier service "
                                      "that lists " + file.destination + " (otherwise the agent refuses it after "
                                      "download: \"not integrity\"); --allow-unvouched when the installed manifest "
                                      "already vouches for it");
      }
      // Without an entry there is no hash or version to compare, so the remaining checks are
      // skipped even when allowUnvouched accepts the file.
      continue;
    }
    if (!Vouches(*entry, file.hash)) {
      problems.push_back(file.who + ": the manifest " + by->who + " records SHA-256 " + entry->hash + " for " +
                         file.destination + ", the update delivers " + file.hash + ": the agent would refuse it");
      continue;
    }
    std::string delivered;
    NormaliseVersion(file.version, delivered);
    const auto order = oqcFileUtil::VersionCompare(entry->version, delivered);
    if (order != oq::cmn::VERSION_EQUAL && order != oq::cmn::VERSION_FIRST_GREATER) {
      problems.push_back(file.who + ": the manifest " + by->who + " records version " + entry->version + " for " +
                         file.destination + ", older than the " + delivered + " delivered: the file would be "
                         "downloaded again and its scripts re-run on every run (set its version with "
                         "tvgpub manifest --set)");
    }
  }
  return problems.size() == before;
}

}  // namespace tvgpub
