// manifest: writes the sealed install manifest of a product folder, or shows one as text.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "install/oqcInstallJournal.h"
#include "manifest/oqcFileSealer.h"
#include "run/oqRunStatus.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcMarkup.h"
#include "run/oqRunLock.h"
#include "trust/oqcUpdateState.h"
#include "trust/oqRootOfTrust.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"

namespace fs = std::filesystem;
using oq::cmn::oqcMarkup;

namespace tvgpub {

namespace {

const char kManifestHelp[] =
    "usage: tvgpub manifest PRODUCT_FOLDER [FILE...] [--only] [--version V] [--set FILE=V]...\n"
    "                       [--manifest-version V] [--output PATH] [--json]\n"
    "       tvgpub manifest --show MANIFEST [--json]\n"
    "Writes the sealed install manifest PRODUCT_FOLDER/tvginfo.oqc (or PATH; - is standard output) listing\n"
    "every file under the folder, each with its SHA-256 and a version. With FILEs (paths inside the\n"
    "folder), only their entries of the existing manifest are renewed and every other entry is kept;\n"
    "--only writes a manifest of the named files alone (the agent then refuses to start unless they\n"
    "include tvginst and 7z.so).\n"
    "Symbolic links are listed only when they lead to a file inside the folder; one that leads out of it\n"
    "is refused.\n"
    "Left out of a folder listing: the manifest itself, the error log tvgerr.oqt, the run lock tvginst.lock,\n"
    "the install journal tvginst.jnl, the state files tvgstate.oqc and tvgroot.oqc, the run status tvgstatus.txt, the policy archive\n"
    "tvginst.oqc.7z and its .sig, the agent's work and policy folders update and update01..update09 at the top level,\n"
    "and backups ending in .velm.bak.\n"
    "Versions are four dot-separated numbers, recorded as 0001.0002.0003.0004:\n"
    "  --version V           version of every file (default 1.0.0.0)\n"
    "  --set FILE=V          version of one file (FILE relative to the folder); repeatable\n"
    "  --manifest-version V  the manifest's own version (default: --version)\n"
    "--show prints a sealed manifest as a table: its version, then per file version, SHA-256, path;\n"
    "with --json as one JSON object (so is the result of writing one).\n";

// Besides "update" itself only update01 to update09 match; update00 and update10 are ordinary
// folders. The length test comes first, which keeps the indexing in range.
bool IsWorkFolderName(const std::string& name) {
  if (name == "update") return true;
  return name.size() == 8 && name.compare(0, 6, "update") == 0 && name[6] == '0' && name[7] >= '1' &&
         name[7] <= '9';
}

// Whether path, with its links followed, is a regular file inside folder (itself resolved).
bool StaysInside(const std::string& path, const std::string& folder) {
  // Both paths are resolved, because a product folder that is itself reached through a link would
  // otherwise never match its own files. The callers test for a regular file beforehand.
  std::error_code code;
  const std::string target = fs::canonical(path, code).string();
  if (code) return false;
  const std::string root = fs::canonical(folder, code).string();
  // The slash is part of the comparison: with root "/opt/app", the target "/opt/app2/x" would pass
  // a bare prefix test but differs at the ninth character.
  return !code && target.size() > root.size() && target.compare(0, root.size() + 1, root + "/") == 0;
}

// Files of the folder that belong in its manifest, relative to it, sorted. False with error for a
// symbolic link that leads out of the folder: the agent would vouch for a file the product does not hold.
bool ListProductFiles(const std::string& folder, std::vector<std::string>& files, std::string& error) {
  std::error_code code;
  // The iterator does not descend into linked folders by default, so files reachable only through
  // such a link are not listed.
  fs::recursive_directory_iterator it(folder, code), end;
  for (; !code && it != end; it.increment(code)) {
    const fs::path relative = fs::relative(it->path(), folder);
    // Only the top level is tested: "data/update" is product content and is listed. Recursion has
    // to be switched off before the loop's increment, which would otherwise enter the folder.
    if (it.depth() == 0 && it->is_directory() && IsWorkFolderName(relative.string())) {
      it.disable_recursion_pending();
      continue;
    }
    // This test follows links, so a link to a file passes it and still needs the check of where it
    // leads.
    if (!it->is_regular_file()) continue;
    const std::string name = relative.string();
    if (it->is_symlink() && !StaysInside(it->path().string(), folder)) {
      error = it->path().string() + ": a symbolic link that leads out of " + folder + "; not listed";
      return false;
    }
    // The whole relative path is compared, so these names are left out only at the top level;
    // "data/tvgerr.oqt" is listed. The manifest could not list itself in any case, as writing its
    // hash would change that hash.
    if (name == kManifestFileName || name == kErrorLogFileName || name == kRunLockFileName ||
        name == kJournalFileName || name == kUpdateStateFileName || name == kRunStatusFileName ||
        name == kRootStateFileName || name == "tvginst.oqc.7z" || name == "tvginst.oqc.7z.sig") {
      continue;
    }
    // Only the ending counts, so backups are left out at every depth.
    if (name.size() > 9 && name.compare(name.size() - 9, 9, ".velm.bak") == 0) continue;
    // Searched in the whole relative path, so a folder with this in its name leaves out everything
    // below it.
    if (name.find(".tvgpub-") != std::string::npos) continue;
    files.push_back(name);
  }
  // Directory order is unspecified; sorting gives the same manifest order for the same set of
  // files.
  std::sort(files.begin(), files.end());
  return true;
}

// The entries of an existing manifest written by tvgpub (one folder entry "/"): name -> version.
// False when there is none or it is not in that form.
bool ReadOwnManifest(oqcFileSealer& sealer, const std::string& path, std::map<std::string, std::string>& entries) {
  std::string text;
  oqcMarkup xml;
  // Each Find call moves the cursor one level down, so the chain ends on the first directory_info,
  // and the first missing level ends it with false.
  if (!IsRegularFile(path) || !sealer.UnsealFileToString(path, text) || !xml.XmlLoadMemory(text) ||
      !xml.FindFirstNode("policy") || !xml.FindChildNode("files_info") || !xml.FindChildNode("directory_info")) {
    return false;
  }
  std::string folder;
  // A second directory_info is refused because BuildManifest writes a single folder, and rewriting
  // would lose the other one. When there is no next node, the code relies on the cursor staying on
  // this folder.
  if (!xml.GetAttribText("path", folder) || folder != "/" || xml.FindNextNode()) return false;
  // A folder without files is a valid manifest with no entries.
  if (!xml.FindChildNode("file_info")) return true;
  do {
    std::string name, version;
    // A nameless entry rejects the manifest even though earlier entries are already in the map, so
    // the map is of use only after a true result.
    if (!xml.GetAttribText("name", name)) return false;
    xml.GetAttribText("version", version);
    // The old hash is not kept, since BuildManifest computes each one anew from the file.
    entries[name] = version;
  } while (xml.FindNextNode());
  return true;
}

// Walks the document once and fills the text table and the JSON folders side by side, then prints
// one of them. It accepts more than ReadOwnManifest does: several folders, folder names and
// sub_hash values are shown too.
int ShowManifest(const std::string& path, bool json) {
  std::string error;
  if (!IsRegularFile(path)) return Fail(path + ": no such file");
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  std::string text;
  if (!sealer->UnsealFileToString(path, text)) {
    return Fail(path + ": cannot unseal: not sealed with this build's key, damaged or truncated");
  }
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode("policy")) {
    return Fail(path + ": unsealed, but holds no manifest (no <policy> element)");
  }
  std::string version;
  // Remembered separately so that a missing version, shown as "(none)" or null, differs from an
  // empty one.
  const bool hasVersion = xml.FindChildNode("version");
  if (hasVersion) {
    xml.GetNodeValue(version);
    // files_info is a sibling of version, so the cursor must return to policy before the next
    // search among its children.
    xml.FindParentNode();
  }
  std::string table = "manifest " + path + "\nversion " + (hasVersion ? version : "(none)") + "\n";
  std::vector<std::string> folders;
  // Without files the folder list stays empty, and the JSON form prints an empty array rather than
  // failing.
  if (!xml.FindChildNode("files_info") || !xml.FindChildNode("directory_info")) {
    table += "(no files listed)\n";
  } else {
    // FindChildNode already stands on the first folder, so the body runs before the first
    // FindNextNode.
    do {
      std::string folder, name;
      xml.GetAttribText("path", folder);
      const bool named = xml.GetAttribText("name", name);
      table += "folder " + folder + (named ? " (" + name + ")" : "") + "\n";
      std::vector<std::string> rows;
      if (xml.FindChildNode("file_info")) {
        do {
          std::string file, hash, fileVersion, subHash;
          xml.GetAttribText("name", file);
          xml.GetAttribText("hash", hash);
          xml.GetAttribText("version", fileVersion);
          xml.GetAttribText("sub_hash", subHash);
          char line[512];
          // 19 is the width of a recorded version such as 0001.0002.0003.0004, which lines up the
          // hashes. The file name is appended outside the fixed buffer, so a long path is not cut.
          std::snprintf(line, sizeof(line), "  %-19s %s  ", fileVersion.c_str(), hash.c_str());
          table += line + file + (subHash.empty() ? "" : "  (also " + subHash + ")") + "\n";
          JsonObject row;
          row.AddString("name", file).AddString("version", fileVersion).AddString("hash", hash);
          if (!subHash.empty()) row.AddString("sub_hash", subHash);
          rows.push_back(row.Text());
        } while (xml.FindNextNode());
        // Climbs only when a file_info was entered; doing it for an empty folder would leave
        // directory_info, and the search for the next folder would start one level too high.
        xml.FindParentNode();
      }
      JsonObject entry;
      entry.AddString("path", folder);
      if (named) entry.AddString("name", name);
      folders.push_back(entry.Add("files", JsonArray(rows)).Text());
    } while (xml.FindNextNode());
  }
  if (json) {
    JsonObject document;
    document.AddString("manifest", path).Add("version", hasVersion ? JsonString(version) : "null");
    PrintJson(document.Add("folders", JsonArray(folders)), "ok");
  } else {
    std::fputs(table.c_str(), stdout);
  }
  return 0;
}

// The manifest document: policy/version, files_info/directory_info path="/" with one file_info per file.
// The path "/" makes each entry's name relative to the manifest's own folder.
bool BuildManifest(const std::string& version, const std::vector<std::pair<std::string, std::string>>& entries,
                   const std::string& folder, std::string& text, std::string& error) {
  oqcMarkup xml;
  // The cursor moves onto each inserted node, so the climb after the version makes files_info its
  // sibling instead of its child. The chain ends on directory_info, where the loop below expects
  // to be.
  if (!xml.XmlLoadMemory("<policy></policy>") || !xml.FindFirstNode("policy") || !xml.InsertChildEnd("version") ||
      !xml.SetNodeValue(version) || !xml.FindParentNode() || !xml.InsertChildEnd("files_info") ||
      !xml.InsertChildEnd("directory_info") || !xml.SetAttribText("path", "/")) {
    error = "cannot build the manifest document";
    return false;
  }
  for (const auto& entry : entries) {
    const std::string path = folder + "/" + entry.first;
    // Hashes are taken here for every entry, including those carried over from an existing
    // manifest, so each listed file must be readable at this moment.
    const std::string hash = FileDigest(path);
    if (hash.empty()) {
      error = path + ": cannot read (or empty): an empty file cannot be listed";
      return false;
    }
    // The final FindParentNode returns to directory_info; without it the next file_info would be
    // nested inside this one.
    if (!xml.InsertChildEnd("file_info") || !xml.SetAttribText("name", entry.first) ||
        !xml.SetAttribText("hash", hash) || !xml.SetAttribText("version", entry.second) || !xml.FindParentNode()) {
      error = "cannot build the manifest entry of " + entry.first;
      return false;
    }
  }
  return xml.XmlGetString(text);
}

}  // namespace

// Works in a fixed order: arguments, output, sealer, list of files, version of each file,
// document, and finally sealing and commit. A failure at any stage returns before Commit is
// reached.
int RunManifest(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kManifestHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--version", "--set", "--manifest-version", "--output"}, {"--show", "--only", "--json"}, args,
                 error)) {
    return UsageError("manifest", error);
  }
  // Handled before the folder is looked at, because here the one positional argument is a manifest
  // file and not a product folder.
  if (args.Has("--show")) {
    if (args.positional.size() != 1) return UsageError("manifest", "--show expects one MANIFEST file");
    return ShowManifest(args.positional[0], args.Has("--json"));
  }
  if (args.positional.empty()) return UsageError("manifest", "expected PRODUCT_FOLDER");
  // Made absolute once, because the named files are compared with this text as a prefix and their
  // relative names are cut from it.
  const std::string folder = AbsolutePath(args.positional[0]);
  if (!IsDirectory(folder)) return Fail(args.positional[0] + ": no such folder");

  std::string defaultVersion;
  if (!NormaliseVersion(args.Value("--version", "1.0.0.0"), defaultVersion)) {
    return UsageError("manifest", "--version " + args.Value("--version") + ": expected four numbers like 1.2.0.0");
  }
  // Starts as the file version, so --version alone also sets the manifest's own version.
  std::string manifestVersion = defaultVersion;
  if (args.Has("--manifest-version") && !NormaliseVersion(args.Value("--manifest-version"), manifestVersion)) {
    return UsageError("manifest", "--manifest-version: expected four numbers like 1.2.0.0");
  }

  const std::string output = args.Value("--output", folder + "/" + kManifestFileName);
  if (output == "-" && args.Has("--json")) {
    return UsageError("manifest", "--output - and --json would both write to standard output");
  }
  // Prepared before files are listed and hashed, so an output that cannot be prepared ends the
  // command before that work.
  PendingFile pending(output);
  if (!pending.Prepare(error)) return Fail(error);
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  std::vector<std::string> files;
  std::map<std::string, std::string> kept;  // entries of the existing manifest, renewed with their version
  if (args.positional.size() > 1) {
    for (size_t i = 1; i < args.positional.size(); ++i) {
      std::string name = args.positional[i];
      // A relative name is taken from the product folder, not from the current directory. With the
      // folder "/opt/app", "bin/x" becomes "/opt/app/bin/x" and is stored as "bin/x" again below.
      const std::string absolute = AbsolutePath(name[0] == '/' ? name : folder + "/" + name);
      if (absolute.compare(0, folder.size() + 1, folder + "/") != 0) {
        return Fail(args.positional[i] + ": not inside " + folder);
      }
      name = absolute.substr(folder.size() + 1);
      if (!IsRegularFile(absolute)) return Fail(absolute + ": no such file");
      // The prefix test above sees only the text of the path; this one follows the links.
      if (!StaysInside(absolute, folder)) return Fail(absolute + ": a symbolic link that leads out of " + folder);
      files.push_back(name);
    }
    if (!args.Has("--only")) {
      // With - the entries to renew come from the folder's own manifest.
      if (!ReadOwnManifest(*sealer, output == "-" ? folder + "/" + kManifestFileName : output, kept)) {
        return Fail(output + ": no manifest written by tvgpub to renew the named files in; list the whole folder "
                             "(no FILE), or write a manifest of the named files alone with --only");
      }
      for (const std::string& file : files) kept.erase(file);
      for (const auto& entry : kept) {
        // BuildManifest has to hash every entry, so a kept file that has vanished is reported here
        // with advice on what to do.
        if (!IsRegularFile(folder + "/" + entry.first)) {
          return Fail(output + " lists " + entry.first + ", which is no longer in " + folder +
                      ": list the whole folder (no FILE)");
        }
        files.push_back(entry.first);
      }
      std::sort(files.begin(), files.end());
    }
  } else {
    if (args.Has("--only")) return UsageError("manifest", "--only needs the FILEs to list");
    if (!ListProductFiles(folder, files, error)) return Fail(error);
    if (files.empty()) return Fail(folder + ": holds no files to list");
  }

  std::map<std::string, std::string> versions;
  for (const auto& value : args.values) {
    if (value.first != "--set") continue;
    const size_t equals = value.second.rfind('=');
    std::string version;
    if (equals == std::string::npos || !NormaliseVersion(value.second.substr(equals + 1), version)) {
      return UsageError("manifest", "--set " + value.second + ": expected FILE=1.2.3.4");
    }
    // A later --set for the same file replaces the earlier one.
    versions[value.second.substr(0, equals)] = version;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& file : files) {
    const auto set = versions.find(file);
    const auto old = kept.find(file);
    // A kept entry keeps its version unless --set or --version says otherwise.
    std::string version = defaultVersion;
    // The order of precedence is --set, then --version, then the version in the existing manifest,
    // then the default 1.0.0.0.
    if (old != kept.end() && !args.Has("--version")) version = old->second;
    entries.emplace_back(file, set == versions.end() ? version : set->second);
    // Used settings are removed, so whatever is left after the loop names a file that is not
    // listed.
    if (set != versions.end()) versions.erase(set);
  }
  // A mistyped name in --set therefore stops the command instead of being silently ignored. When
  // several are left, the first in name order is reported.
  if (!versions.empty()) return Fail("--set " + versions.begin()->first + ": no such file in the manifest");

  // Only a warning, and the manifest is still written. It needs the file to exist directly in the
  // folder, while the search through the entries compares just the last path component, so
  // "bin/7z.so" counts as listed.
  for (const char* own : {"tvginst", "7z.so"}) {
    bool listed = false;
    for (const auto& entry : entries) listed = listed || fs::path(entry.first).filename() == own;
    if (!listed && IsRegularFile(folder + "/" + own)) {
      std::fprintf(stderr, "tvgpub: warning: %s is not listed: the agent in %s would refuse to start\n", own,
                   folder.c_str());
    }
  }
  std::string text;
  if (!BuildManifest(manifestVersion, entries, folder, text, error)) return Fail(error);
  // The text is sealed into the pending path first, and only a complete result is committed.
  if (!sealer->SealStringToFile(text, pending.path())) return Fail(output + ": cannot write (does its folder exist?)");
  if (!pending.Commit(error)) return Fail(error);
  if (args.Has("--json")) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    PrintJson(JsonObject().AddString("manifest", output).AddString("version", manifestVersion)
                  .Add("files", JsonStrings(names)), "ok");
    return 0;
  }
  // With - the manifest itself is the standard output: the summary goes to standard error.
  std::fprintf(pending.ToStandardOutput() ? stderr : stdout, "%s: %zu files\n", output.c_str(), entries.size());
  return 0;
}

}  // namespace tvgpub
