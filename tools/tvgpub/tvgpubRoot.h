// The root of trust as tvgpub reads it: the chain of roots in a folder, walked as the agent walks it.
#pragma once

#include <string>
#include <vector>

#include "trust/oqRootOfTrust.h"

namespace tvgpub {

// Walks FOLDER/N.root (with N.root.sig) from first, as the agent does: newest is the last accepted root.
// 0 when every root present was accepted and the newest has not expired, else 1; lines tell each step.
int WalkRootFolder(const std::string& folder, const oqsRoot& first, oqsRoot& newest, std::vector<std::string>& lines);

}  // namespace tvgpub
