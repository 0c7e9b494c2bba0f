/*
 * Finds earlier versions of a file in previous publications and turns them into deltas against the
 * new payload. Open reads the publications and flattens their service files into one list, newest
 * serial first. AddDeltas walks that list for one packed file, unpacks each matching version,
 * checks its digest and has MakeDelta write the result below staging. Without a prior Open the
 * list is empty and no delta is made.
 */
#include "tvgpubDeltaBases.h"

#include <algorithm>
#include <cstdio>

#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "trust/oqDocumentFreshness.h"
#include "tvgpubDelta.h"
#include "tvgpubMessages.h"
#include "tvgpubPublished.h"

using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

bool SameText(const std::string& a, const std::string& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

// A policy that does not load, or has no serial, counts as 0 and so sorts behind the numbered
// ones.
oq::cmn::oqUInt64 PolicySerial(const std::string& text) {
  oq::cmn::oqcMarkup xml;
  std::string serial;
  oq::cmn::oqUInt64 number = 0;
  if (xml.XmlLoadMemory(text) && xml.FindFirstNode("oqUpdate") && xml.GetAttribText("serial", serial)) {
    oqfParseSerial(serial, number);
  }
  return number;
}

}  // namespace

// With source "pkg/app/tool.7z" and a digest starting ABCDEF0123456789 this gives
// "deltas/pkg/app/tool.abcdef0123456789.zst". Keeping the source's path keeps deltas of different
// files apart.
std::string DeltaSource(const std::string& archiveSource, const std::string& baseHash) {
  std::string stem = archiveSource;
  if (stem.size() > 3 && SameText(stem.substr(stem.size() - 3), ".7z")) stem.resize(stem.size() - 3);
  return "deltas/" + stem + "." + oqcStringUtil::ToLower(baseHash.substr(0, 16)) + ".zst";
}

DeltaBases::DeltaBases() = default;
DeltaBases::~DeltaBases() = default;

bool DeltaBases::Open(const std::vector<std::string>& locations, oqcCryptoModule* module, std::string& error) {
  for (const std::string& location : locations) {
    // Each publication is held by pointer because the versions point to it, and its address must
    // not change when the vector grows.
    updates_.push_back(std::make_unique<PublishedUpdate>());
    PublishedUpdate& update = *updates_.back();
    if (!update.Open(location, module, error)) {
      error = "--delta-from " + location + ": " + error;
      return false;
    }
    const oq::cmn::oqUInt64 serial = PolicySerial(update.policyText());
    size_t index = 0;
    for (const oqsUpdateService& service : update.policy().services) {
      for (const oqsUpdateFile& file : service.files) {
        // The index runs on across the services of one publication and starts again at 0 for the
        // next.
        versions_.push_back({service.name, file.name, file.hash, file.destination, serial, &update, file, index++});
      }
    }
  }
  // Newest publication first; among equals, the order given.
  std::stable_sort(versions_.begin(), versions_.end(),
                   [](const Version& a, const Version& b) { return a.serial > b.serial; });
  return true;
}

bool DeltaBases::AddDeltas(const std::string& staging, const std::string& service, PubFile& file, size_t keep,
                           std::string& error) {
  std::vector<std::string> done;
  for (const Version& version : versions_) {
    if (done.size() >= keep) break;
    if (!SameText(version.service, service) || !SameText(version.name, file.name)) continue;
    if (SameText(version.hash, file.hash)) continue;
    if (std::any_of(done.begin(), done.end(), [&](const std::string& h) { return SameText(h, version.hash); })) {
      continue;
    }
    // A version uses up one of the keep places as soon as it is tried: with keep 2, one failed
    // unpacking leaves room for one delta at most.
    done.push_back(version.hash);
    const std::string label = service + "/" + file.name + " from " + version.hash.substr(0, 16);
    std::string archive, problem;
    std::vector<std::string> items;
    const std::string folder = temp_.path() + "/" + std::to_string(unpacked_++);
    if (!version.from->Archive(version.entry, version.index, archive, problem) ||
        !ExtractArchive(archive, folder, items, problem)) {
      Progress("no delta for " + label + ": " + problem);
      continue;
    }
    const std::string base = folder + "/" + oqcPathUtil::GetFileName(version.destination);
    // The delta is published under this digest as its base, so the unpacked bytes must match it
    // exactly.
    if (!SameText(FileDigest(base), version.hash)) {
      Progress("no delta for " + label + ": its archive does not hold that version");
      RemoveTree(folder);
      continue;
    }
    PubDelta delta;
    delta.baseHash = oqcStringUtil::ToLower(version.hash);
    delta.source = DeltaSource(file.source, version.hash);
    const std::string path = staging + "/" + delta.source;
    if (!MakeFolders(oqcPathUtil::GetDirectoryName(path), error)) return false;
    Progress("making delta " + label + " -> " + delta.source);
    const bool made = MakeDelta(base, file.payload, path, error);
    // The unpacked base is removed before the result is looked at, so it goes on failure too.
    RemoveTree(folder);
    if (!made) return false;
    delta.size = FileSize(path);
    delta.hash = FileDigest(path);
    if (delta.size == 0 || delta.hash.empty()) {
      error = path + ": cannot read the delta just written";
      return false;
    }
    // file.zipSize must already be set. For an archive of 1000 bytes a delta of 500 is kept and
    // one of 501 is deleted again.
    if (static_cast<double>(delta.size) > kDeltaKeepRatio * static_cast<double>(file.zipSize)) {
      Progress("delta " + delta.source + " not kept: " + std::to_string(delta.size) + " bytes, more than half of the " +
               std::to_string(file.zipSize) + "-byte archive");
      RemoveTree(path);
      continue;
    }
    file.deltas.push_back(delta);
  }
  return true;
}

}  // namespace tvgpub
