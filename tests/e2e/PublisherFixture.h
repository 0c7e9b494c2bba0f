// The publisher's side of the tvgpub end-to-end tests: a product folder with the built agent, the next
// product version with its manifest, and a description that delivers that manifest first and the
// files after it.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tvge2e {

// tvgpub --quiet with the arguments; standard error merged into the output.
tvgtest::CommandResult Tvgpub(const std::string& arguments);

// Copies the built agent, its module and the system's codec library into folder.
void InstallAgent(const std::string& folder);

// The names in a folder (ls -A), in listing order.
std::vector<std::string> Names(const std::string& folder);

// dir/next holds the product as it should be after the update (scanner 1.1, rules 2) with its manifest
// (the scanner at 1.1.0.0); Description() delivers it to a client at `client`.
class Publisher {
 public:
  explicit Publisher(std::string client);

  tvgtest::CommandResult Manifest(const std::string& arguments);
  std::string Description() const;
  tvgtest::CommandResult Publish(const std::string& description, const std::string& out,
                                 const std::string& extra = "");

  tvgtest::TempDir dir;

 private:
  std::string client_;
};

}  // namespace tvge2e
