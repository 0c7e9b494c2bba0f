/*
 * Runs the agent's update over and over, each time with one system call made to fail or the agent
 * killed there, and tallies whether the files stayed whole and whether the update could still be
 * finished. SweepProduct lays out one product, its policy and the archives to fetch, and remembers
 * in memory what every destination held and should hold. RunFaultSweep sets that tree aside once
 * and restores it at the same path before each run, so the remembered paths and contents stay
 * valid throughout. For each call, a run without a fault gives the number of points; each point
 * then gets a faulted run, a wholeness check and, where needed, an ordinary run that must complete
 * the update. FormatSweep turns the tallies into text.
 */
#include "FaultSweep.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "FaultInjection.h"
#include "support/BuildSettings.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/NginxServer.h"
#include "support/TestSupport.h"
#include "tvgpubDelta.h"

namespace tvge2e {

namespace {

using tvgtest::Delivery;
using tvgtest::ManifestEntry;
using tvgtest::ManifestXml;
using tvgtest::PolicyXml;
using tvgtest::Seal;
using tvgtest::Sha256Hex;
using tvgtest::Unseal;

// One destination: what it holds before and what the update delivers ("" before: it is new).
struct Target {
  std::string path;
  std::string before;
  std::string after;
};

// A product with its policy written, ready for one run.
class SweepProduct {
 public:
  // Builds everything under root, and the order matters: the product is installed first, so that
  // its original manifest can be read as an old content, and the policy is written last, because
  // its XML carries the source URL that Serve gives each delivery.
  SweepProduct(const SweepOptions& options, const std::string& root, const tvgtest::NginxServer& nginx)
      : product_(root + "/product", tvgtest::BuildKeys()) {
    product_.Install();
    const std::string oldManifest = tvgtest::ReadFile(product_ / "tvginfo.oqc");
    std::string body;
    for (int s = 0; s < options.services; ++s) {
      std::string files;
      for (int f = 0; f < options.filesPerService; ++f) {
        const std::string name = "s" + std::to_string(s) + "f" + std::to_string(f);
        const std::string path = root + "/installed/" + name + ".bin";
        // Old and new contents come from different seeds, so they can be told apart: file 2 of
        // service 1 uses 102 for the new bytes and 5102 for the old.
        const unsigned seed = static_cast<unsigned>(s * 100 + f);
        // Every other file is new to the product; the others replace an old version.
        const std::string before = f % 2 == 0 ? tvgtest::RandomBytes(options.fileSize, seed + 5000) : "";
        if (!before.empty()) tvgtest::WriteFile(path, before);
        std::string after = tvgtest::RandomBytes(options.fileSize, seed);
        if (options.deltas && !before.empty()) {
          after = before;
          // The new version is the old one with every 97th byte inverted, so both have the same
          // length and a delta has little to carry. With 1000 bytes, the 11 bytes at offsets 0,
          // 97, up to 970 change.
          for (std::size_t at = 0; at < after.size(); at += 97) after[at] = static_cast<char>(~after[at]);
        }
        Delivery file(name, after, path, 3, tvgtest::ArchivePassword());
        std::string xml = Serve(file, root, nginx, s, name);
        if (options.deltas && !before.empty()) xml = WithDelta(xml, before, after, root, nginx, s, name);
        files += xml;
        targets_.push_back({path, before, file.content});
      }
      if (s == 0) {
        // The first service also delivers a new manifest vouching for the same files.
        std::vector<ManifestEntry> entries = product_.OwnEntries();
        entries.push_back({"notes.txt", Sha256Hex("notes"), "2.0.0.0", ""});
        Delivery manifest("manifest", Seal(ManifestXml(entries)), product_ / "tvginfo.oqc", 3, tvgtest::ArchivePassword());
        files += Serve(manifest, root, nginx, s, "manifest");
        // The manifest is checked like any other destination: after a fault it must be the
        // installed one or the delivered one, byte for byte.
        targets_.push_back({manifest.destination, oldManifest, manifest.content});
      }
      body += "<service name=\"s" + std::to_string(s) + "\">" + files + "</service>";
    }
    product_.WritePolicy(PolicyXml("<retryCount>2</retryCount>", body));
  }

  const Product& product() const { return product_; }

  // "" when every destination holds its whole old or whole new content (a new one may be
  // missing) and the manifest unseals; otherwise what is wrong.
  std::string CheckWhole() const {
    for (const Target& t : targets_) {
      const bool exists = tvgtest::Exists(t.path);
      if (!exists) {
        // Only a file that had an old version can be lost; a new one may still be absent because
        // its delivery had not got that far.
        if (!t.before.empty()) return "lost: " + t.path;
        continue;
      }
      const std::string now = tvgtest::ReadFile(t.path);
      if (now != t.before && now != t.after) return "partial: " + t.path;
    }
    std::string plain;
    // Looking for the closing tag as well as unsealing makes sure that the plain text reaches the
    // end of the document.
    if (!Unseal(tvgtest::ReadFile(product_ / "tvginfo.oqc"), plain) || plain.find("</policy>") == std::string::npos) {
      return "manifest does not unseal";
    }
    return "";
  }

  // "" when every destination holds its new content and nothing of a replacement is left.
  std::string CheckUpdated() const {
    // Stricter than CheckWhole: the old content no longer passes, and each destination's folder
    // must be free of the journal and temporary names that Leftovers looks for.
    for (const Target& t : targets_) {
      if (!tvgtest::Exists(t.path) || tvgtest::ReadFile(t.path) != t.after) return "not updated: " + t.path;
      const std::string folder = t.path.substr(0, t.path.rfind('/'));
      const auto left = Leftovers(folder);
      if (!left.empty()) return "left in " + folder + ": " + left.front();
    }
    // The product's own folder is looked at separately, since the other destinations lie in root's
    // "installed" folder.
    const auto left = Leftovers(product_.Folder());
    if (!left.empty()) return "left in the product: " + left.front();
    return "";
  }

 private:
  // Even services come over HTTP, odd ones from file:// URLs. Returns the entry's XML.
  static std::string Serve(Delivery& file, const std::string& root, const tvgtest::NginxServer& nginx, int service,
                           const std::string& name) {
    if (service % 2 == 0) {
      // Only the last part of root goes into the served name: with a root ending in "/run", file
      // s0f0 is served as "sweep/run/s0f0.7z".
      const std::string served = "sweep/" + root.substr(root.rfind('/') + 1) + "/" + name;
      nginx.PutFile(served + ".7z", file.archive);
      file.source = nginx.Url("/" + served + ".7z");
    } else {
      // These archives lie inside root, so they are saved and restored together with the product.
      tvgtest::WriteFile(root + "/site/" + name + ".7z", file.archive);
      file.source = "file://" + root + "/site/" + name + ".7z";
    }
    // The XML is made only now because the source has to be set first.
    return file.Xml();
  }

  // The entry's XML with a delta from before to after, served like its archive.
  static std::string WithDelta(const std::string& xml, const std::string& before, const std::string& after,
                               const std::string& root, const tvgtest::NginxServer& nginx, int service,
                               const std::string& name) {
    const std::string work = root + "/delta-work/" + name;
    tvgtest::WriteFile(work + "/before", before);
    tvgtest::WriteFile(work + "/after", after);
    std::string error;
    // Without a delta the entry is still complete, and the file is delivered by its archive alone.
    if (!tvgpub::MakeDelta(work + "/before", work + "/after", work + "/delta", error)) return xml;
    const std::string delta = tvgtest::ReadFile(work + "/delta");
    // The scratch files go before the caller copies root, so no later run starts with them.
    tvgtest::RunCommand("rm -rf " + tvgtest::ShellQuote(root + "/delta-work"));
    std::string source;
    if (service % 2 == 0) {
      const std::string served = "sweep/" + root.substr(root.rfind('/') + 1) + "/" + name + ".zst";
      nginx.PutFile(served, delta);
      source = nginx.Url("/" + served);
    } else {
      tvgtest::WriteFile(root + "/site/" + name + ".zst", delta);
      source = "file://" + root + "/site/" + name + ".zst";
    }
    const std::string element = "<delta><baseHash>" + Sha256Hex(before) + "</baseHash><source>" + source +
                                "</source><size>" + std::to_string(delta.size()) + "</size><hash>" +
                                Sha256Hex(delta) + "</hash></delta>";
    // The delta goes in just before the closing tag, as the last child of the file's entry.
    return xml.substr(0, xml.rfind("</file>")) + element + "</file>";
  }

  Product product_;
  std::vector<Target> targets_;
};

}  // namespace

SweepResults RunFaultSweep(const SweepOptions& options,
                           const std::function<void(const std::string&, int, int)>& progress) {
  SweepResults results;
  tvgtest::NginxServer nginx;
  if (!nginx.Start()) {
    // A server that does not start is reported as a problem under its own key, so it shows in
    // FormatSweep's output, with all its counts zero.
    results["nginx"].problems.push_back("nginx did not start: " + nginx.Error());
    return results;
  }
  // Declared at function level so that a temporary folder outlives every run; it stays empty when
  // the options name a work folder.
  std::unique_ptr<tvgtest::TempDir> temporary;
  std::string base = options.workFolder;
  if (base.empty()) {
    temporary.reset(new tvgtest::TempDir);
    base = temporary->path();
  }

  // One product made once; every point starts from a copy of it at the same place, since the policy
  // names its paths.
  const std::string root = base + "/run";
  const std::string pristine = base + "/pristine";
  SweepProduct setup(options, root, nginx);
  tvgtest::RunCommand("cp -a " + tvgtest::ShellQuote(root) + " " + tvgtest::ShellQuote(pristine));
  auto reset = [&] {
    // The old tree has to be gone before the copy: cp -a into an existing folder would place the
    // copy inside it instead of replacing it.
    tvgtest::RunCommand("rm -rf " + tvgtest::ShellQuote(root) + " && cp -a " + tvgtest::ShellQuote(pristine) + " " +
                        tvgtest::ShellQuote(root));
  };

  // strace counts each system call of a set on its own, so each is swept on its own.
  std::vector<std::pair<std::string, std::vector<std::string>>> steps;
  for (const auto& step : options.plan) {
    std::string name;
    // The added comma ends the last name too. A plan entry "write,pwrite64" with KILL and EIO
    // becomes two steps, each with both actions; empty names are dropped.
    for (char c : step.first + ",") {
      if (c != ',') {
        name += c;
        continue;
      }
      if (!name.empty()) steps.push_back({name, step.second});
      name.clear();
    }
  }
  for (const auto& step : steps) {
    const std::string& call = step.first;
    // Counting performs a real update, so it needs the old state as well, or there would be less
    // to replace and fewer calls to count.
    reset();
    const int points = CountCalls(setup.product(), call);
    for (const std::string& action : step.second) {
      SweepFigures& figures = results[call + "/" + action];
      figures.points = points;
      for (int n = 1; n <= points; ++n) {
        reset();
        // The plain number n makes strace strike at the nth call only, and the empty path list
        // lets calls on every path count.
        const RunOutcome faulted = RunUnderFault(setup.product(), {call, action, std::to_string(n), {}});
        const std::string point = call + "/" + action + " #" + std::to_string(n);
        // Status 137 means the kill struck. If the chosen call never came, the run ends with its
        // own status and is sorted by whether it left an error log.
        if (faulted.status == 128 + 9) {
          ++figures.killed;
        } else if (setup.product().HasErrorLog()) {
          ++figures.failedCleanly;
        } else {
          ++figures.completed;
        }
        // Checked before any further run, which could replace a damaged file and hide the damage.
        const std::string whole = setup.CheckWhole();
        if (!whole.empty()) {
          ++figures.damaged;
          figures.problems.push_back(point + ": " + whole);
        }
        // A run that absorbed its fault has done the update already; any other is followed by an
        // ordinary run, which must complete it.
        std::string updated = faulted.status == 0 && !setup.product().HasErrorLog() ? setup.CheckUpdated() : "-";
        // The "-" is just a non-empty mark that forces the ordinary run; the result of that run
        // replaces it. A run that looked successful but left something not updated gets the same
        // second chance.
        if (!updated.empty()) {
          const RunOutcome next = setup.product().Run();
          updated = next.status == 0 ? setup.CheckUpdated() : "status " + std::to_string(next.status);
        }
        if (!updated.empty()) {
          ++figures.notRecovered;
          // By now this is the log as the ordinary run left it, which helps to explain why the
          // update was not completed.
          const std::string log = setup.product().ErrorLog();
          figures.problems.push_back(point + ": next run: " + updated + (log.empty() ? "" : " (log: " + log + ")"));
        }
        if (progress) progress(call + "/" + action, n, points);
      }
    }
  }
  return results;
}

std::string FormatSweep(const SweepResults& results) {
  std::ostringstream out;
  out << "call/fault        points  killed  failed-clean  completed  damaged  not-recovered\n";
  SweepFigures total;
  for (const auto& entry : results) {
    const SweepFigures& f = entry.second;
    char line[160];
    // The widths match the header above. The first column holds 16 characters, just enough for
    // "renameat2/ENOSPC"; a longer name pushes its row to the right, and snprintf keeps the row
    // within the buffer.
    std::snprintf(line, sizeof line, "%-16s %7d %7d %13d %10d %8d %14d\n", entry.first.c_str(), f.points, f.killed,
                  f.failedCleanly, f.completed, f.damaged, f.notRecovered);
    out << line;
    total.points += f.points;
    total.killed += f.killed;
    total.failedCleanly += f.failedCleanly;
    total.completed += f.completed;
    total.damaged += f.damaged;
    total.notRecovered += f.notRecovered;
  }
  char line[160];
  std::snprintf(line, sizeof line, "%-16s %7d %7d %13d %10d %8d %14d\n", "total", total.points, total.killed,
                total.failedCleanly, total.completed, total.damaged, total.notRecovered);
  out << line;
  // Problems follow the total so that the table stays in one piece; each line already names its
  // call, action and occurrence.
  for (const auto& entry : results) {
    for (const std::string& problem : entry.second.problems) out << "  " << problem << "\n";
  }
  return out.str();
}

}  // namespace tvge2e
