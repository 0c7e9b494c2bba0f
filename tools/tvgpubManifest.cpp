// manifest: writes the sealed install manifest of a product folder, or shows one as text.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "oq/cmn/oqcMarkup.h"
#include "oqcFileSealer.h"
#include "oqcInstallManifest.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubMessages.h"

namespace fs = std::filesystem;
using oq::cmn::oqcMarkup;

namespace tvgpub {

namespace {

const char kManifestHelp[] =
    "usage: tvgpub manifest PRODUCT_FOLDER [FILE...] [--version V] [--set FILE=V]... [--manifest-version V]\n"
    "                       [--output PATH]\n"
    "       tvgpub manifest --show MANIFEST\n"
    "Writes the sealed install manifest PRODUCT_FOLDER/tvginfo.oqc (or PATH) listing every file under the\n"
    "folder, or only the FILEs named (paths inside the folder), each with its SHA-256 and a version.\n"
    "Left out of a folder listing: the manifest itself, the error log tvgerr.oqt, the policy archive\n"
    "tvginst.oqc.7z, the agent's work and policy folders update and update01..update09 at the top level,\n"
    "and backups ending in .velm.bak.\n"
    "Versions are four dot-separated numbers, recorded as 0001.0002.0003.0004:\n"
    "  --version V           version of every file (default 1.0.0.0)\n"
    "  --set FILE=V          version of one file (FILE relative to the folder); repeatable\n"
    "  --manifest-version V  the manifest's own version (default: --version)\n"
    "--show prints a sealed manifest as a table: its version, then per file version, SHA-256, path.\n";

bool IsWorkFolderName(const std::string& name) {
  if (name == "update") return true;
  return name.size() == 8 && name.compare(0, 6, "update") == 0 && name[6] == '0' && name[7] >= '1' &&
         name[7] <= '9';
}

// Files of the folder that belong in its manifest, relative to it, sorted.
std::vector<std::string> ListProductFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code code;
  fs::recursive_directory_iterator it(folder, code), end;
  for (; !code && it != end; it.increment(code)) {
    const fs::path relative = fs::relative(it->path(), folder);
    if (it.depth() == 0 && it->is_directory() && IsWorkFolderName(relative.string())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string name = relative.string();
    if (name == kManifestFileName || name == kErrorLogFileName || name == "tvginst.oqc.7z") continue;
    if (name.size() > 9 && name.compare(name.size() - 9, 9, ".velm.bak") == 0) continue;
    if (name.find(".tvgpub-") != std::string::npos) continue;
    files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

int ShowManifest(const std::string& path) {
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
  std::string version = "(none)";
  if (xml.FindChildNode("version")) {
    xml.GetNodeValue(version);
    xml.FindParentNode();
  }
  std::printf("manifest %s\nversion %s\n", path.c_str(), version.c_str());
  if (!xml.FindChildNode("files_info") || !xml.FindChildNode("directory_info")) {
    std::printf("(no files listed)\n");
    return 0;
  }
  do {
    std::string folder, name;
    xml.GetAttribText("path", folder);
    if (xml.GetAttribText("name", name)) {
      std::printf("folder %s (%s)\n", folder.c_str(), name.c_str());
    } else {
      std::printf("folder %s\n", folder.c_str());
    }
    if (!xml.FindChildNode("file_info")) continue;
    do {
      std::string file, hash, fileVersion, subHash;
      xml.GetAttribText("name", file);
      xml.GetAttribText("hash", hash);
      xml.GetAttribText("version", fileVersion);
      std::printf("  %-19s %s  %s", fileVersion.c_str(), hash.c_str(), file.c_str());
      if (xml.GetAttribText("sub_hash", subHash) && !subHash.empty()) std::printf("  (also %s)", subHash.c_str());
      std::printf("\n");
    } while (xml.FindNextNode());
    xml.FindParentNode();
  } while (xml.FindNextNode());
  return 0;
}

// The manifest document: policy/version, files_info/directory_info path="/" with one file_info per file.
// The path "/" makes each entry's name relative to the manifest's own folder.
bool BuildManifest(const std::string& version, const std::vector<std::pair<std::string, std::string>>& entries,
                   const std::string& folder, std::string& text, std::string& error) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory("<policy></policy>") || !xml.FindFirstNode("policy") || !xml.InsertChildEnd("version") ||
      !xml.SetNodeValue(version) || !xml.FindParentNode() || !xml.InsertChildEnd("files_info") ||
      !xml.InsertChildEnd("directory_info") || !xml.SetAttribText("path", "/")) {
    error = "cannot build the manifest document";
    return false;
  }
  for (const auto& entry : entries) {
    const std::string path = folder + "/" + entry.first;
    const std::string hash = FileDigest(path);
    if (hash.empty()) {
      error = path + ": cannot read (or empty): an empty file cannot be listed";
      return false;
    }
    if (!xml.InsertChildEnd("file_info") || !xml.SetAttribText("name", entry.first) ||
        !xml.SetAttribText("hash", hash) || !xml.SetAttribText("version", entry.second) || !xml.FindParentNode()) {
      error = "cannot build the manifest entry of " + entry.first;
      return false;
    }
  }
  return xml.XmlGetString(text);
}

}  // namespace

int RunManifest(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kManifestHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--version", "--set", "--manifest-version", "--output"}, {"--show"}, args, error)) {
    return UsageError("manifest", error);
  }
  if (args.Has("--show")) {
    if (args.positional.size() != 1) return UsageError("manifest", "--show expects one MANIFEST file");
    return ShowManifest(args.positional[0]);
  }
  if (args.positional.empty()) return UsageError("manifest", "expected PRODUCT_FOLDER");
  const std::string folder = AbsolutePath(args.positional[0]);
  if (!IsDirectory(folder)) return Fail(args.positional[0] + ": no such folder");

  std::string defaultVersion;
  if (!NormaliseVersion(args.Value("--version", "1.0.0.0"), defaultVersion)) {
    return UsageError("manifest", "--version " + args.Value("--version") + ": expected four numbers like 1.2.0.0");
  }
  std::string manifestVersion = defaultVersion;
  if (args.Has("--manifest-version") && !NormaliseVersion(args.Value("--manifest-version"), manifestVersion)) {
    return UsageError("manifest", "--manifest-version: expected four numbers like 1.2.0.0");
  }

  std::vector<std::string> files;
  if (args.positional.size() > 1) {
    for (size_t i = 1; i < args.positional.size(); ++i) {
      std::string name = args.positional[i];
      const std::string absolute = AbsolutePath(name[0] == '/' ? name : folder + "/" + name);
      if (absolute.compare(0, folder.size() + 1, folder + "/") != 0) {
        return Fail(args.positional[i] + ": not inside " + folder);
      }
      name = absolute.substr(folder.size() + 1);
      if (!IsRegularFile(absolute)) return Fail(absolute + ": no such file");
      files.push_back(name);
    }
  } else {
    files = ListProductFiles(folder);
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
    versions[value.second.substr(0, equals)] = version;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& file : files) {
    const auto set = versions.find(file);
    entries.emplace_back(file, set == versions.end() ? defaultVersion : set->second);
    if (set != versions.end()) versions.erase(set);
  }
  if (!versions.empty()) return Fail("--set " + versions.begin()->first + ": no such file in the manifest");

  std::string text;
  if (!BuildManifest(manifestVersion, entries, folder, text, error)) return Fail(error);
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  const std::string output = args.Value("--output", folder + "/" + kManifestFileName);
  PendingFile pending(output);
  if (!sealer->SealStringToFile(text, pending.path())) return Fail(output + ": cannot write (does its folder exist?)");
  if (!pending.Commit(error)) return Fail(error);
  std::printf("%s: %zu files\n", output.c_str(), entries.size());
  return 0;
}

}  // namespace tvgpub
