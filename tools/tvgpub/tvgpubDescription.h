// The publish description: the services and files of one update, with the payload file of each
// entry, in the policy's own vocabulary. docs/publishing.md describes it.
#pragma once

#include <string>
#include <vector>

#include "oq/cmn/oqTypes.h"

namespace tvgpub {

// A delta that rebuilds the file from an earlier published version (publish --delta-from).
struct PubDelta {
  std::string baseHash;  // SHA-256 of the earlier version
  std::string source;    // path below the published folder and updateUrl
  oq::cmn::oqUInt64 size = 0;
  std::string hash;      // SHA-256 of the delta
};

struct PubFile {
  std::string name;         // the entry's name, unique within its service
  std::string payload;      // absolute path of the file to publish
  std::string version;      // as written (defaults to 1.0.0.0)
  std::string destination;  // where the agent installs it
  std::string source;       // archive path below the published folder and updateUrl
  int updateType = 0;       // 1 by version, 2 by hash, 3 always
  std::vector<std::string> onEnter, onLeave;
  unsigned long line = 0;   // of its <file> element in the description
  // Filled in by publish.
  oq::cmn::oqUInt64 size = 0, zipSize = 0;
  std::string hash, zipHash;
  std::vector<PubDelta> deltas;
};

struct PubRedirection {
  std::string name;           // file name of the sealed redirection document
  std::string indispensable;  // the attribute as written, empty when absent
  std::string source;         // archive path below the published folder, ending in ".7z"
  std::vector<PubFile> files;
};

struct PubService {
  std::string name;
  std::vector<std::string> onEnter, onLeave;
  std::vector<PubFile> files;
  std::vector<PubRedirection> redirections;
};

struct PubDescription {
  std::string updateUrl;
  // Header values passed through as written; empty when absent.
  std::string retryCount, follow, hash, minOs, maxOs;
  std::vector<std::string> onEnter, onLeave;
  std::vector<PubService> services;
};

// Reads and checks the description at path; payloads are resolved against its folder. False with
// error naming the file, the element and the problem.
bool ReadDescription(const std::string& path, PubDescription& description, std::string& error);

// The policy document and a redirection document as XML text.
bool WritePolicyText(const PubDescription& description, std::string& text);
bool WriteRedirectionText(const PubRedirection& redirection, std::string& text);

// Item name inside a redirection archive: the source's file name without ".7z".
std::string RedirectionItemName(const std::string& source);

}  // namespace tvgpub
