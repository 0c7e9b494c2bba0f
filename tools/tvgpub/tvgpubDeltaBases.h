// The earlier versions of published files that publish --delta-from makes deltas against: read from
// previous publications with the agent's own reader, unpacked from their archives when needed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run/oqcUpdateEngine.h"
#include "tvgpubCommon.h"
#include "tvgpubDescription.h"

class oqcCryptoModule;

namespace tvgpub {

class PublishedUpdate;

// A delta is kept only when it is at most this fraction of the file's full archive.
constexpr double kDeltaKeepRatio = 0.5;

class DeltaBases {
 public:
  DeltaBases();
  ~DeltaBases();
  DeltaBases(const DeltaBases&) = delete;
  DeltaBases& operator=(const DeltaBases&) = delete;

  // Reads each previous publication (a folder or the URL it is served at). False with error naming
  // the one the agent's reader refuses.
  bool Open(const std::vector<std::string>& locations, oqcCryptoModule* module, std::string& error);

  // For a packed file of service `service`: deltas against up to `keep` earlier versions of the same
  // entry (service and entry name), newest publication first, each written below staging under
  // deltas/ and listed in file.deltas when it is at most kDeltaKeepRatio of the archive. An earlier
  // version that cannot be had is skipped with a progress line; false only when writing fails.
  bool AddDeltas(const std::string& staging, const std::string& service, PubFile& file, size_t keep,
                 std::string& error);

 private:
  struct Version {
    std::string service, name, hash, destination;
    oq::cmn::oqUInt64 serial = 0;
    PublishedUpdate* from = nullptr;
    oqsUpdateFile entry;
    size_t index = 0;
  };
  std::vector<std::unique_ptr<PublishedUpdate>> updates_;
  std::vector<Version> versions_;
  TempFolder temp_;
  size_t unpacked_ = 0;
};

// Where a delta against the version with digest baseHash is published for a file of this source.
std::string DeltaSource(const std::string& archiveSource, const std::string& baseHash);

}  // namespace tvgpub
