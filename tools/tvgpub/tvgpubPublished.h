// A published update read the way the agent reads it: from a folder on disk, or from the served
// location through the agent's own fetch (POST, then GET). verify, plan and show share it.
#pragma once

#include <string>
#include <vector>

#include "run/oqcUpdateEngine.h"
#include "tvgpubCommon.h"

class oqcCryptoModule;
namespace oq {
namespace cmn {
class oqcMarkup;
}  // namespace cmn
}  // namespace oq

namespace tvgpub {

// True for a location that names a URL (http, https, file) rather than a folder.
bool IsUrl(const std::string& location);

class PublishedUpdate {
 public:
  PublishedUpdate() = default;
  PublishedUpdate(const PublishedUpdate&) = delete;
  PublishedUpdate& operator=(const PublishedUpdate&) = delete;

  // Fetches or finds tvginst.oqc.7z at location, unpacks and unseals it, and reads the policy and its
  // redirection documents with the agent's reader (redirections come from location too). False with
  // error when the agent would not get that far.
  bool Open(const std::string& location, oqcCryptoModule* module, std::string& error);

  oqcUpdateEngine& engine() { return engine_; }
  const oqsUpdatePolicy& policy() const { return *engine_.policy; }
  const std::string& policyText() const { return text_; }
  const std::string& updateUrl() const { return updateUrl_; }  // as the policy writes it, ending in '/'
  const std::string& location() const { return location_; }
  const std::string& scratch() const { return temp_.path(); }

  // What the document checks found: one line per signed document the agent accepts, and (who, problem)
  // for each document it would refuse (also when Open fails because of one).
  const std::vector<std::string>& documentNotes() const { return notes_; }
  // The same accepted documents as JSON objects: {"document", "signature", "serial", "expires"}.
  const std::vector<std::string>& documentObjects() const { return documents_; }
  const std::vector<std::pair<std::string, std::string>>& documentProblems() const { return problems_; }

  // The archive of a file entry as a local file: found in the folder, or fetched from the served
  // location into scratch(). False with problem when it cannot be had.
  bool Archive(const oqsUpdateFile& file, size_t index, std::string& path, std::string& problem);

 private:
  bool ReadPolicy(std::string& error);
  // The signature and the freshness of every redirection document the policy names.
  void CheckRedirections(oq::cmn::oqcMarkup& xml);
  // A source's archive as a local file (fetched from the served location when it is a URL).
  bool LocalArchive(const std::string& relative, const std::string& name, std::string& path, std::string& problem);
  // The source's path below the published location; false for a URL elsewhere.
  bool Relative(const std::string& source, std::string& relative) const;

  std::string location_;  // a folder without trailing '/', or a URL ending in '/'
  bool remote_ = false;
  TempFolder temp_;
  oqcUpdateEngine engine_;
  oqcCryptoModule* module_ = nullptr;
  std::string text_;
  std::string updateUrl_;
  std::vector<std::string> notes_;
  std::vector<std::string> documents_;
  std::vector<std::pair<std::string, std::string>> problems_;
  int fetched_ = 0;
};

}  // namespace tvgpub
