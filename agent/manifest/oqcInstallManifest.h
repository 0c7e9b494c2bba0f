// The install manifest "tvginfo.oqc": a sealed XML list of the product's files with their SHA-256
// digests and versions, found near the file it speaks for.
#pragma once

#include "oq/cmn/oqTypes.h"

class oqcFileSealer;

// File name of the install manifest, and where it is taken from when none lies near a file.
extern const char kManifestFileName[];
extern const char kDefaultManifestPath[];

// Static operations. Every one finds, unseals and parses the manifest anew; the editing operations seal
// the whole document back over it. A missing sealer, a manifest that cannot be found, unsealed or parsed,
// and a file that does not exist all give false. filter, when not empty, restricts the search to the
// directory_info elements whose name attribute equals it ignoring case.
class oqcInstallManifest {
 public:
  // The resolved "tvginfo.oqc" in the file's folder or in one of its four parent folders (nearest
  // first); the default manifest path when there is none.
  static oq::cmn::oqString FindManifest(const oq::cmn::oqString& path);
  // Unseals the file's manifest into text (unchanged on failure).
  static bool ReadManifest(const oq::cmn::oqString& path, oqcFileSealer* sealer, oq::cmn::oqString& text);
  // True when the file is listed and its digest equals the entry's hash or non-empty sub_hash. For the
  // manifest itself: true when it has a version element.
  static bool CheckIntegrity(const oq::cmn::oqString& path, oqcFileSealer* sealer,
                             const oq::cmn::oqString& filter = "");
  // The recorded version of a listed file whose digest matches (for the manifest itself its version
  // element's text); version is unchanged on failure.
  static bool GetFileVersion(const oq::cmn::oqString& path, oqcFileSealer* sealer, oq::cmn::oqString& version,
                             const oq::cmn::oqString& filter = "");
  // The version the manifest at manifestPath (that one only, never one near the file) records for the
  // file at the normalised absolute path, when digest (the file's SHA-256, read by the caller) equals
  // the entry's hash or non-empty sub_hash. An entry's folder path may begin with "$loghome$" (the
  // console user's home folder); entries are compared by their normalised paths, nothing on disk is
  // resolved. version is unchanged on failure.
  static bool GetListedVersion(const oq::cmn::oqString& manifestPath, const oq::cmn::oqString& path,
                               const oq::cmn::oqString& digest, oqcFileSealer* sealer, oq::cmn::oqString& version);
  // Removes the file's entry and reseals the manifest; true also when the file is not listed.
  static bool RemoveFile(const oq::cmn::oqString& path, oqcFileSealer* sealer, const oq::cmn::oqString& filter = "");
  // Records version (at least four dot-separated numbers, stored as "%04d.%04d.%04d.%04d") and the file's
  // digest in its entry, adding the entry to the last folder whose path occurs in the file's path when
  // the file is not listed, and reseals the manifest.
  static bool UpdateFile(const oq::cmn::oqString& path, oqcFileSealer* sealer, const oq::cmn::oqString& version,
                         const oq::cmn::oqString& filter = "");
  // Adds 1 to component index (0-3) of the file's recorded version and records it with UpdateFile.
  static bool IncreaseVersion(const oq::cmn::oqString& path, oqcFileSealer* sealer, oq::cmn::oqInt32 index,
                              const oq::cmn::oqString& filter = "");

 private:
  oqcInstallManifest() = default;
};
