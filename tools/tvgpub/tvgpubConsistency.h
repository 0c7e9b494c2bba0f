// The checks that keep a publisher from shipping an update that breaks on clients although every
// archive is intact: what a delivered install manifest vouches for, against what the update delivers
// and what the agent will meet. publish runs them on the payloads, verify on the published archives.
#pragma once

#include <string>
#include <vector>

class oqcFileSealer;

namespace tvgpub {

// One delivered file as the agent will see it.
struct Delivered {
  size_t service = 0;       // index of its service in run order
  std::string who;          // "service/file", for messages
  std::string destination;  // as the policy writes it
  int updateType = 0;
  std::string version;      // as the policy writes it
  std::string hash;         // SHA-256 of the delivered content
  std::string content;      // a local file holding that content
};

struct ConsistencyOptions {
  std::string agentPath;     // the tvginst clients run when the update does not deliver one
  std::string codecPath;     // the 7z.so clients run when the update does not deliver one
  bool allowUnvouched = false;  // type-1 files need no manifest delivered by this update
};

// Appends one line per problem; true when there is none.
bool CheckConsistency(const std::vector<Delivered>& files, const ConsistencyOptions& options, oqcFileSealer& sealer,
                      std::vector<std::string>& problems);

// Whether a destination names an install manifest.
bool IsManifestDestination(const std::string& destination);

}  // namespace tvgpub
