#include "manifest/oqcInstallManifest.h"

#include "install/oqFileDigest.h"
#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcSafePath.h"
#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqcFileUtil;
using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringList;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqInt32;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;

const char kManifestFileName[] = "tvginfo.oqc";
const char kDefaultManifestPath[] = "/Applications/Tarvex/Tarvex Guard V1/tvginfo.oqc";

namespace {

// The file's folder and its four parents.
constexpr int kManifestSearchLevels = 5;
constexpr int kVersionComponents = 4;

// How an entry path is compared with the resolved path of the file asked about.
enum class MatchRule {
  // Lowercased, either path contains the other: a copy in a tree that mirrors the installed one matches.
  kContains,
  // The entry resolved on disk equals the file ignoring case.
  kResolvedEqual,
  // The entry's normalised path ("$loghome$" expanded) equals the file's; nothing is resolved on disk.
  kListedEqual,
};

enum class WalkResult { kFailed, kMatched, kNotListed };

bool EqualNoCase(const oqString& a, const oqString& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

oqString Resolve(const oqString& path) {
  oqString resolved;
  if (!oqcPathUtil::GetAbsolutePathName(path, resolved)) return oqString();
  return resolved;
}

// The manifest's folder joined with the directory's path and the entry's name, whatever leading
// separators either carries.
oqString EntryPath(const oqString& manifestFolder, const oqString& directory, const oqString& name) {
  const oqString trimmedName = oqcStringUtil::TrimLeft(name, "/");
  const oqString relative = oqcStringUtil::TrimLeft(oqcPathUtil::AppendPath(directory, trimmedName), "/");
  return oqcPathUtil::AppendPath(manifestFolder, relative);
}

// An entry's path for kListedEqual: a folder path starting with "$loghome$" is below the console
// user's home, any other is relative to the manifest's folder; "" when it cannot be formed.
oqString ListedPath(const oqString& manifestFolder, const oqString& directory, const oqString& name) {
  static const char kLogHome[] = "$loghome$";
  oqString joined;
  if (directory.compare(0, sizeof kLogHome - 1, kLogHome) == 0) {
    const oqString home = oqcPathUtil::GetMaskPath(kLogHome);
    if (home.empty()) return oqString();
    joined = home + "/" + directory.substr(sizeof kLogHome - 1) + "/" + name;
  } else {
    joined = EntryPath(manifestFolder, directory, name);
  }
  oqString normalised;
  return oq::cmn::oqcSafePath::Normalise(joined, normalised) ? normalised : oqString();
}

bool Matches(MatchRule rule, const oqString& entry, const oqString& absolute) {
  if (rule == MatchRule::kListedEqual) return !entry.empty() && entry == absolute;
  if (rule == MatchRule::kContains) {
    const oqString a = oqcStringUtil::ToLower(entry);
    const oqString b = oqcStringUtil::ToLower(absolute);
    return a.find(b) != oqString::npos || b.find(a) != oqString::npos;
  }
  const oqString resolved = Resolve(entry);
  return !resolved.empty() && EqualNoCase(resolved, absolute);
}

// Four version numbers as the manifest records them.
oqString FormatVersion(const oqUInt32 (&numbers)[kVersionComponents]) {
  return oqcStringUtil::Format("%04u.%04u.%04u.%04u", numbers[0], numbers[1], numbers[2], numbers[3]);
}

// One parsed manifest, with the file it is asked about.
class ManifestWalk {
 public:
  // Resolves the file, unseals and parses its manifest and places the cursor on "policy".
  bool Open(const oqString& path, oqcFileSealer* sealer) {
    if (!oqcPathUtil::GetAbsolutePathName(path, m_absolute) || m_absolute.empty()) return false;
    oqString text;
    if (!oqcInstallManifest::ReadManifest(path, sealer, text)) return false;
    if (!m_markup.XmlLoadMemory(text) || !m_markup.FindFirstNode("policy")) return false;
    m_manifest = oqcInstallManifest::FindManifest(path);
    return true;
  }

  // Unseals and parses the manifest at manifest itself, for the file at the normalised path absolute.
  bool OpenListing(const oqString& manifest, const oqString& absolute, oqcFileSealer* sealer) {
    oqString text;
    if (sealer == nullptr || !sealer->UnsealFileToString(manifest, text)) return false;
    if (!m_markup.XmlLoadMemory(text) || !m_markup.FindFirstNode("policy")) return false;
    m_manifest = manifest;
    m_absolute = absolute;
    return true;
  }

  // The cursor's file_info digest against the given one: its hash, or a non-empty sub_hash.
  bool DigestMatches(const oqString& actual) {
    oqString hash, subHash;
    if (actual.empty() || !m_markup.GetAttribText("hash", hash)) return false;
    if (EqualNoCase(actual, hash)) return true;
    return m_markup.GetAttribText("sub_hash", subHash) && !subHash.empty() && EqualNoCase(actual, subHash);
  }

  bool IsManifestItself() const { return EqualNoCase(m_manifest, m_absolute); }

  // With the cursor on "policy": whether it has a "version" child; its text goes to version.
  bool ManifestVersion(oqString* version) {
    if (!m_markup.FindChildNode("version")) return false;
    if (version != nullptr) {
      oqString text;
      m_markup.GetNodeValue(text);
      *version = text;
    }
    return true;
  }

  // Walks the directory_info elements from the cursor on "policy". On kMatched the cursor is on the
  // matching file_info. With addToLast, a file not listed is added to the last directory_info.
  WalkResult Find(const oqString& filter, MatchRule rule, bool addToLast) {
    if (!m_markup.FindChildNode("files_info") || !m_markup.FindChildNode("directory_info")) {
      return WalkResult::kFailed;
    }
    const oqString manifestFolder = oqcPathUtil::GetDirectoryName(m_manifest);
    for (;;) {
      bool selected = true;
      if (!filter.empty()) {
        oqString name;
        if (!m_markup.GetAttribText("name", name)) return WalkResult::kFailed;
        selected = EqualNoCase(name, filter);
      }
      if (selected) {
        oqString directory;
        if (!m_markup.GetAttribText("path", directory) || !m_markup.FindChildNode("file_info")) {
          return WalkResult::kFailed;
        }
        if (WalkEntries(manifestFolder, directory, rule)) return WalkResult::kMatched;
        m_markup.FindParentNode();
        if (addToLast && IsLastSibling()) return AddEntry(directory);
      }
      if (!NextElement()) return WalkResult::kNotListed;
    }
  }

  // The cursor's file_info digest against the file's: its hash, or a non-empty sub_hash.
  bool DigestMatches() {
    oqString hash;
    if (!m_markup.GetAttribText("hash", hash)) return false;
    const oqString actual = oqfGetFileHash(m_absolute);
    // An unreadable file has no digest and matches nothing, not even an empty attribute.
    if (actual.empty()) return false;
    if (EqualNoCase(actual, hash)) return true;
    oqString subHash;
    return m_markup.GetAttribText("sub_hash", subHash) && !subHash.empty() && EqualNoCase(actual, subHash);
  }

  // Serialises the document and seals it over the manifest.
  bool Save(oqcFileSealer* sealer) {
    oqString text;
    if (!m_markup.XmlGetString(text)) return false;
    return sealer->SealStringToFile(text, m_manifest);
  }

  oqcMarkup& markup() { return m_markup; }
  const oqString& absolute() const { return m_absolute; }

 private:
  // From the first file_info of a directory; an element without a name ends the walk unmatched.
  bool WalkEntries(const oqString& manifestFolder, const oqString& directory, MatchRule rule) {
    for (;;) {
      oqString name;
      if (!m_markup.GetAttribText("name", name)) return false;
      const oqString entry = rule == MatchRule::kListedEqual ? ListedPath(manifestFolder, directory, name)
                                                             : EntryPath(manifestFolder, directory, name);
      if (Matches(rule, entry, m_absolute)) return true;
      if (!NextElement()) return false;
    }
  }

  // Sibling steps from the cursor to the next element, 0 when none follows; the cursor stays. Comments
  // and text between folders or entries are no entries: the walks step over them.
  int StepsToNextElement() {
    int steps = 0, found = 0;
    while (found == 0 && m_markup.FindNextNode()) {
      ++steps;
      oqString name;
      if (m_markup.GetNodeName(name)) found = steps;
    }
    for (; steps > 0; --steps) m_markup.FindPrevNode();
    return found;
  }

  bool NextElement() {
    int steps = StepsToNextElement();
    if (steps == 0) return false;
    for (; steps > 0; --steps) m_markup.FindNextNode();
    return true;
  }

  bool IsLastSibling() { return StepsToNextElement() == 0; }

  // A new last file_info of the directory under the cursor, named by the part of the file's path after
  // the directory's path.
  WalkResult AddEntry(const oqString& directory) {
    const size_t at = m_absolute.find(directory);
    if (at == oqString::npos) return WalkResult::kFailed;
    const oqString name = m_absolute.substr(at + directory.size());
    if (!m_markup.InsertChildEnd("file_info") || !m_markup.SetAttribText("name", name)) return WalkResult::kFailed;
    return WalkResult::kMatched;
  }

  oqcMarkup m_markup;
  oqString m_absolute;
  oqString m_manifest;
};

}  // namespace

oqString oqcInstallManifest::FindManifest(const oqString& path) {
  const oqString folder = oqcPathUtil::GetDirectoryName(path);
  oqString name = kManifestFileName;
  for (int level = 0; level < kManifestSearchLevels; ++level) {
    const oqString candidate = folder + name;
    if (oqcFileUtil::IsExists(candidate)) {
      const oqString resolved = Resolve(candidate);
      if (!resolved.empty()) return resolved;
    }
    name = "../" + name;
  }
  return kDefaultManifestPath;
}

bool oqcInstallManifest::ReadManifest(const oqString& path, oqcFileSealer* sealer, oqString& text) {
  if (sealer == nullptr) return false;
  return sealer->UnsealFileToString(FindManifest(path), text);
}

bool oqcInstallManifest::CheckIntegrity(const oqString& path, oqcFileSealer* sealer, const oqString& filter) {
  ManifestWalk walk;
  if (!walk.Open(path, sealer)) return false;
  if (walk.IsManifestItself()) return walk.ManifestVersion(nullptr);
  if (walk.Find(filter, MatchRule::kContains, false) != WalkResult::kMatched) return false;
  return walk.DigestMatches();
}

bool oqcInstallManifest::GetFileVersion(const oqString& path, oqcFileSealer* sealer, oqString& version,
                                        const oqString& filter) {
  ManifestWalk walk;
  if (!walk.Open(path, sealer)) return false;
  if (walk.IsManifestItself()) return walk.ManifestVersion(&version);
  if (walk.Find(filter, MatchRule::kResolvedEqual, false) != WalkResult::kMatched) return false;
  if (!walk.DigestMatches()) return false;
  return walk.markup().GetAttribText("version", version);
}

bool oqcInstallManifest::GetListedVersion(const oqString& manifestPath, const oqString& path, const oqString& digest,
                                          oqcFileSealer* sealer, oqString& version) {
  ManifestWalk walk;
  if (!walk.OpenListing(manifestPath, path, sealer)) return false;
  if (walk.Find("", MatchRule::kListedEqual, false) != WalkResult::kMatched) return false;
  if (!walk.DigestMatches(digest)) return false;
  return walk.markup().GetAttribText("version", version);
}

bool oqcInstallManifest::RemoveFile(const oqString& path, oqcFileSealer* sealer, const oqString& filter) {
  ManifestWalk walk;
  if (!walk.Open(path, sealer)) return false;
  switch (walk.Find(filter, MatchRule::kResolvedEqual, false)) {
    case WalkResult::kFailed:
      return false;
    case WalkResult::kNotListed:
      return true;
    case WalkResult::kMatched:
      break;
  }
  if (!walk.markup().RemoveCurrentNode()) return false;
  return walk.Save(sealer);
}

bool oqcInstallManifest::UpdateFile(const oqString& path, oqcFileSealer* sealer, const oqString& version,
                                    const oqString& filter) {
  ManifestWalk walk;
  if (!walk.Open(path, sealer)) return false;
  if (walk.Find(filter, MatchRule::kResolvedEqual, true) != WalkResult::kMatched) return false;
  oqcStringList items;
  items.SetText(version, ".");
  if (items.GetCount() < kVersionComponents) return false;
  oqUInt32 numbers[kVersionComponents];
  for (int i = 0; i < kVersionComponents; ++i) numbers[i] = oqcStringUtil::TooqUInt32(items.GetString(i));
  // Recording an empty digest would make the entry match nothing, or an unreadable file later.
  const oqString hash = oqfGetFileHash(walk.absolute());
  if (hash.empty()) return false;
  if (!walk.markup().SetAttribText("version", FormatVersion(numbers)) || !walk.markup().SetAttribText("hash", hash)) {
    return false;
  }
  return walk.Save(sealer);
}

bool oqcInstallManifest::IncreaseVersion(const oqString& path, oqcFileSealer* sealer, oqInt32 index,
                                         const oqString& filter) {
  oqString version;
  if (!GetFileVersion(path, sealer, version, filter)) return false;
  oqcStringList items;
  items.SetText(version, ".");
  oqUInt32 numbers[kVersionComponents];
  for (int i = 0; i < kVersionComponents; ++i) numbers[i] = oqcStringUtil::TooqUInt32(items.GetString(i));
  if (index >= 0 && index < kVersionComponents) ++numbers[index];
  return UpdateFile(path, sealer, FormatVersion(numbers), filter);
}
