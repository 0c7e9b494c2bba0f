/*
 * Keeps a map from document URL to highest accepted serial, with the empty URL standing for the
 * policy, and moves it to and from a sealed text file. Load unseals the file and hands the
 * plaintext to FromText; Save runs ToText, seals the result and replaces the file atomically.
 * Raise changes only the map, so a new serial survives the process only after a later Save. The
 * engine raises a copy, saves it and adopts it only on success.
 */
#include "trust/oqcUpdateState.h"

#include "oq/cmn/oqDurableFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "manifest/oqcFileSealer.h"
#include "trust/oqDocumentFreshness.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;

const char kUpdateStateFileName[] = "tvgstate.oqc";

namespace {

const char kHeader[] = "tvgstate 1";
const char kPolicyWord[] = "policy ";
const char kRedirectionWord[] = "redirection ";


bool StartsWith(const oqString& text, const char* prefix) { return text.compare(0, oqString(prefix).size(), prefix) == 0; }

}  // namespace

bool oqcUpdateState::Load(const oqString& path, oqcFileSealer& sealer) {
  struct stat info {};
  // lstat does not follow links, so a dangling symlink counts as present and goes on to the
  // unsealing; only ENOENT means a fresh start with no serials.
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    serials_.clear();
    return true;
  }
  oqString text;
  return sealer.UnsealFileToString(path, text) && FromText(text);
}

bool oqcUpdateState::Save(const oqString& path, oqcFileSealer& sealer) const {
  const oqString text = ToText();
  oqUInt32 length = oqcFileSealer::GetSealedSize(static_cast<oqUInt32>(text.size()));
  if (length == 0) return false;
  std::vector<char> sealed(length);
  if (!sealer.SealString(text, sealed.data(), length)) return false;
  return oq::cmn::oqfWriteFileAtomically(path, sealed.data(), length, 0600);
}

oqString oqcUpdateState::ToText() const {
  oqString text = oqString(kHeader) + "\n";
  // The map is sorted and the empty key sorts first, so the policy line precedes the redirections
  // and equal maps give identical text.
  for (const auto& entry : serials_) {
    if (entry.first.empty()) {
      text += kPolicyWord + std::to_string(entry.second) + "\n";
    } else {
      text += kRedirectionWord + std::to_string(entry.second) + " " + oqfEscapeLine(entry.first) + "\n";
    }
  }
  return text;
}

bool oqcUpdateState::FromText(const oqString& text) {
  // Lines are gathered in a local map and swapped in at the end, so a refusal at any line leaves
  // serials_ untouched.
  std::map<oqString, oqUInt64> read;
  size_t start = 0;
  bool headerSeen = false;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == oqString::npos) return false;  // every line ends in "\n": a cut file is refused
    const oqString line = text.substr(start, end - start);
    start = end + 1;
    if (!headerSeen) {
      if (line != kHeader) return false;
      headerSeen = true;
      continue;
    }
    oqString url;
    oqString number;
    if (StartsWith(line, kPolicyWord)) {
      number = line.substr(oqString(kPolicyWord).size());
    } else if (StartsWith(line, kRedirectionWord)) {
      const oqString rest = line.substr(oqString(kRedirectionWord).size());
      // The first space ends the number, so a URL may hold spaces itself: "redirection 7 a b"
      // gives serial 7 and URL "a b".
      const size_t space = rest.find(' ');
      if (space == oqString::npos || !oqfUnescapeLine(rest.substr(space + 1), url) || url.empty()) return false;
      number = rest.substr(0, space);
    } else {
      return false;
    }
    oqUInt64 serial = 0;
    // A policy line leaves url empty, so this duplicate test also refuses a second policy line.
    if (!oqfParseSerial(number, serial) || read.count(url) != 0) return false;
    read[url] = serial;
  }
  if (!headerSeen) return false;
  serials_.swap(read);
  return true;
}

oqUInt64 oqcUpdateState::Recorded(const oqString& url) const {
  const auto found = serials_.find(url);
  return found == serials_.end() ? 0 : found->second;
}

void oqcUpdateState::Raise(const oqString& url, oqUInt64 serial) {
  // An unknown URL is inserted with 0 first, so raising it to 0 still adds an entry, which
  // operator== and ToText see.
  oqUInt64& recorded = serials_[url];
  if (serial > recorded) recorded = serial;
}

void oqcUpdateState::Raise(const oqcUpdateState& other) {
  for (const auto& entry : other.serials_) Raise(entry.first, entry.second);
}

oqString oqfEscapeLine(const oqString& text) {
  oqString out;
  for (char c : text) {
    // Escaping '%' itself keeps the form reversible: a literal "%0A" becomes "%250A" and reads
    // back as "%0A", not as a line feed.
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out;
}

bool oqfUnescapeLine(const oqString& text, oqString& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' at the very end gives an empty code and is refused; out then holds the part decoded so
    // far.
    const oqString code = text.substr(i + 1, 2);
    if (code == "25") {
      out += '%';
    } else if (code == "0A") {
      out += '\n';
    } else if (code == "0D") {
      out += '\r';
    } else {
      return false;
    }
    i += 2;
  }
  return true;
}
