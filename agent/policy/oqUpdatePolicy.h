// The update policy as the engine reads it: the run's settings, its services and their files.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"

// A way to a file from an earlier version of it: a zstd frame that rebuilds the file with the earlier
// version as its prefix. Optional; the file's archive stays the way that always works.
struct oqsFileDelta {
  oq::cmn::oqString baseHash;  // SHA-256 of the earlier version the delta applies to, hexadecimal
  oq::cmn::oqString source;    // a URL, or a path relative to the policy's updateUrl
  oq::cmn::oqInt64 size = 0;   // of the delta, in bytes
  oq::cmn::oqString hash;      // SHA-256 of the delta
};

// One file the policy delivers. Lists keep document order.
struct oqsUpdateFile {
  oq::cmn::oqString name;         // identifies the entry within its service
  oq::cmn::oqString version;      // dotted numbers
  oq::cmn::oqString hash;         // SHA-256 of the file, hexadecimal, any letter case
  oq::cmn::oqString zipHash;      // SHA-256 of the archive that carries the file
  oq::cmn::oqString source;       // a URL, or a path relative to the policy's updateUrl
  oq::cmn::oqString destination;  // absolute path the file is installed to
  oq::cmn::oqInt64 size = 0;      // of the file, in bytes
  oq::cmn::oqInt64 zipSize = 0;   // of the archive, in bytes
  oq::cmn::oqInt16 updateType = 0;  // oqeUpdateType: 1 by version, 2 by hash, 3 always
  bool selected = false;          // set by the engine's selection
  std::vector<oqsFileDelta> deltas;  // well-formed <delta> children, in document order
  std::vector<oq::cmn::oqString> onEnter;  // script lines run just before the file is installed
  std::vector<oq::cmn::oqString> onLeave;  // script lines run just after it was installed
};

// One service: a group of files installed (and rolled back) together.
struct oqsUpdateService {
  oq::cmn::oqString name;
  bool selected = false;  // set by the engine's selection
  std::vector<oqsUpdateFile> files;
  std::vector<oq::cmn::oqString> onEnter;  // script lines run before the service is installed
  std::vector<oq::cmn::oqString> onLeave;  // script lines run after it was installed
};

// The whole policy.
struct oqsUpdatePolicy {
  oq::cmn::oqString updateUrl;  // base URL for relative file sources
  bool follow = false;          // reuse an archive already staged in the work folder
  oq::cmn::oqInt16 hash = 0;    // kept; the run does not read it
  oq::cmn::oqUInt16 retryCount = 0;  // attempts per download and per installation; 0: none at all
  oq::cmn::oqUInt16 max_os = 0;  // kept; the run does not read it
  oq::cmn::oqUInt16 min_os = 0;  // kept; the run does not read it
  std::vector<oqsUpdateService> services;
  std::vector<oq::cmn::oqString> onEnter;  // run after selection, before the first service
  std::vector<oq::cmn::oqString> onLeave;  // run after the last service
};
