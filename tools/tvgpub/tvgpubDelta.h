// Deltas between published versions of a file: one zstd frame compressed with the earlier version as
// its prefix ("patch-from"), long-distance matching on, and a window that reaches from any byte of
// the new version back over the whole base. The agent rebuilds the file with oqfApplyDelta.
#pragma once

#include <string>

#include "oq/cmn/oqTypes.h"

namespace tvgpub {

// zstd's level for deltas: a balance between the publisher's time and the bytes every client fetches.
constexpr int kDeltaLevel = 9;

// Writes to outPath (created, must not exist) the delta that turns base into target. False with error
// naming the failing file; nothing is then left at outPath.
bool MakeDelta(const std::string& basePath, const std::string& targetPath, const std::string& outPath,
               std::string& error);

// The size of the file a delta rebuilds, as its frame header declares it. False for a file that does
// not start with a zstd frame declaring its size.
bool DeltaContentSize(const std::string& deltaPath, oq::cmn::oqUInt64& size);

// The window (as a power of two) a delta between files of these sizes is made with.
unsigned DeltaWindowLog(oq::cmn::oqUInt64 baseSize, oq::cmn::oqUInt64 targetSize);

}  // namespace tvgpub
