// The anti-rollback record: for the policy and for each redirection document (by its URL), the highest
// serial the agent has accepted in a run that completed. Kept sealed beside the agent in tvgstate.oqc.
#pragma once

#include <map>

#include "oq/cmn/oqTypes.h"

class oqcFileSealer;

// File name of the sealed state in the agent's folder.
extern const char kUpdateStateFileName[];

class oqcUpdateState {
 public:
  // Reads the sealed state at path. A missing file gives an empty state; a file that cannot be read,
  // unsealed or parsed is false and leaves the state as it was (it is never silently reset).
  bool Load(const oq::cmn::oqString& path, oqcFileSealer& sealer);
  // Seals the state and replaces path crash-safely (oqfWriteFileAtomically). False leaves path as it was.
  bool Save(const oq::cmn::oqString& path, oqcFileSealer& sealer) const;

  // The plaintext, and its strict reader: false (state unchanged) for anything but the line
  // "tvgstate 1" followed by at most one line "policy N" and lines "redirection N URL" with distinct
  // non-empty URLs ('%', CR and LF in a URL written as %25, %0D, %0A), every line ending in "\n".
  oq::cmn::oqString ToText() const;
  bool FromText(const oq::cmn::oqString& text);

  // The recorded serial of a document, 0 when none; url is empty for the policy.
  oq::cmn::oqUInt64 Recorded(const oq::cmn::oqString& url) const;
  // Records serial for the document unless a higher one is recorded.
  void Raise(const oq::cmn::oqString& url, oq::cmn::oqUInt64 serial);
  // Raise for every document of other.
  void Raise(const oqcUpdateState& other);
  void Clear() { serials_.clear(); }

  bool operator==(const oqcUpdateState& other) const { return serials_ == other.serials_; }

 private:
  std::map<oq::cmn::oqString, oq::cmn::oqUInt64> serials_;  // "" is the policy
};

// A value written on one line of the agent's text files: '%', CR and LF as %25, %0D, %0A. Unescaping
// refuses any other '%' sequence.
oq::cmn::oqString oqfEscapeLine(const oq::cmn::oqString& text);
bool oqfUnescapeLine(const oq::cmn::oqString& text, oq::cmn::oqString& out);
