#include "tvgpubDescription.h"

#include <functional>
#include <set>

#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "tvgpubCommon.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

// Calls visit with the cursor on each child element named name, in document order; stops at the
// first false. The cursor returns to the parent.
bool ForEachChild(oqcMarkup& xml, const std::string& name, const std::function<bool()>& visit) {
  if (!xml.FindChildNode(name)) return true;
  bool ok = true;
  do {
    std::string element;
    if (!xml.GetNodeName(element) || element != name) continue;
    ok = visit();
  } while (ok && xml.FindNextNode());
  xml.FindParentNode();
  return ok;
}

// Text of the child element name: false when absent; an empty element gives "".
bool ChildText(oqcMarkup& xml, const std::string& name, std::string& text) {
  if (!xml.FindChildNode(name)) return false;
  text.clear();
  xml.GetNodeValue(text);
  xml.FindParentNode();
  text = oqcStringUtil::Trim(text, " \t\r\n");
  return true;
}

// The script lines of the child onEnter or onLeave: the text of each of its script elements.
void ReadScriptLines(oqcMarkup& xml, const std::string& name, std::vector<std::string>& lines) {
  if (!xml.FindChildNode(name)) return;
  ForEachChild(xml, "script", [&]() {
    std::string line;
    if (xml.GetNodeValue(line) && !line.empty()) lines.push_back(line);
    return true;
  });
  xml.FindParentNode();
}

// A path below the published folder: relative, no "..", no "$", no backslash.
bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('$') != std::string::npos || path.find('\\') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string scheme = oqcStringUtil::ToLower(path.substr(0, 4));
  return scheme != "http" && scheme != "file";
}

// Letters, digits, '.', '-' and '_' kept; anything else becomes '_'.
std::string SafeName(const std::string& name) {
  std::string safe;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    safe += keep ? c : '_';
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  return safe;
}

class Reader {
 public:
  Reader(const std::string& path, std::string& error)
      : path_(path), folder_(oqcPathUtil::GetDirectoryName(AbsolutePath(path))), error_(error) {}

  bool Read(PubDescription& description) {
    oqcMarkup xml;
    std::string content;
    if (!ReadWholeFile(path_, content, error_)) return false;
    if (!xml.XmlLoadFile(path_)) return Problem("", "not well-formed XML");
    if (!xml.FindFirstNode("oqUpdate")) return Problem("", "the root element must be <oqUpdate>");
    if (xml.FindChildNode("customer")) {
      return Problem("<customer>", "not supported in a description: write the services as they should be");
    }
    if (xml.FindChildNode("policy")) {
      ChildText(xml, "updateUrl", description.updateUrl);
      ChildText(xml, "retryCount", description.retryCount);
      ChildText(xml, "follow", description.follow);
      ChildText(xml, "hash", description.hash);
      ChildText(xml, "min_os", description.minOs);
      ChildText(xml, "max_os", description.maxOs);
      xml.FindParentNode();
    }
    ReadScriptLines(xml, "onEnter", description.onEnter);
    ReadScriptLines(xml, "onLeave", description.onLeave);
    std::set<std::string> serviceNames;
    if (!ForEachChild(xml, "service", [&]() {
          PubService service;
          xml.GetAttribText("name", service.name);
          const std::string where = "<service name=\"" + service.name + "\">";
          if (service.name.empty()) return Problem("<service>", "needs a name attribute");
          if (!serviceNames.insert(oqcStringUtil::ToLower(service.name)).second) {
            return Problem(where, "defined twice");
          }
          return ReadService(xml, service, where) && (description.services.push_back(service), true);
        })) {
      return false;
    }
    if (description.services.empty()) return Problem("<oqUpdate>", "holds no <service>");
    return CheckSources(description);
  }

 private:
  bool Problem(const std::string& where, const std::string& what) {
    error_ = path_ + ": " + (where.empty() ? "" : where + ": ") + what;
    return false;
  }

  bool ReadService(oqcMarkup& xml, PubService& service, const std::string& where) {
    ReadScriptLines(xml, "onEnter", service.onEnter);
    ReadScriptLines(xml, "onLeave", service.onLeave);
    std::set<std::string> fileNames;
    if (!ForEachChild(xml, "file", [&]() { return ReadFile(xml, service, service.files, fileNames, where); })) {
      return false;
    }
    if (!ForEachChild(xml, "fileRedirection", [&]() {
          PubRedirection redirection;
          xml.GetAttribText("name", redirection.name);
          xml.GetAttribText("indispensable", redirection.indispensable);
          const std::string at = where + " <fileRedirection name=\"" + redirection.name + "\">";
          if (redirection.name.empty() || redirection.name.find('/') != std::string::npos) {
            return Problem(at, "needs a name attribute: the file name of the redirection document");
          }
          if (redirection.name == "tvginst.oqc") return Problem(at, "the name tvginst.oqc belongs to the policy");
          if (!ChildText(xml, "source", redirection.source)) {
            redirection.source = "lists/" + SafeName(redirection.name) + ".7z";
          }
          while (!redirection.source.empty() && redirection.source[0] == '/') redirection.source.erase(0, 1);
          if (!IsSafeRelativePath(redirection.source) || redirection.source.size() < 4 ||
              redirection.source.compare(redirection.source.size() - 3, 3, ".7z") != 0 ||
              RedirectionItemName(redirection.source).empty()) {
            return Problem(at, "<source> must be a relative path ending in .7z, without \"..\" or \"$\", not "
                              "starting with \"http\" or \"file\"");
          }
          if (!ForEachChild(xml, "file", [&]() {
                return ReadFile(xml, service, redirection.files, fileNames, at);
              })) {
            return false;
          }
          if (redirection.files.empty()) return Problem(at, "holds no <file>");
          service.redirections.push_back(redirection);
          return true;
        })) {
      return false;
    }
    if (service.files.empty() && service.redirections.empty()) return Problem(where, "holds no <file>");
    return true;
  }

  bool ReadFile(oqcMarkup& xml, const PubService& service, std::vector<PubFile>& files,
                std::set<std::string>& names, const std::string& parent) {
    PubFile file;
    xml.GetAttribText("name", file.name);
    const std::string where = parent + " <file name=\"" + file.name + "\">";
    if (file.name.empty()) return Problem(parent + " <file>", "needs a name attribute");
    if (!names.insert(oqcStringUtil::ToLower(file.name)).second) return Problem(where, "defined twice in the service");
    for (const char* computed : {"size", "zipSize", "hash", "zipHash"}) {
      if (xml.FindChildNode(computed)) {
        xml.FindParentNode();
        return Problem(where, std::string("<") + computed + "> is computed by tvgpub: remove it");
      }
    }
    std::string payload;
    if (!xml.GetAttribText("payload", payload) || payload.empty()) {
      return Problem(where, "needs a payload attribute: the file to publish");
    }
    file.payload = payload[0] == '/' ? payload : AbsolutePath(folder_ + payload);
    if (!IsRegularFile(file.payload)) return Problem(where, "payload " + file.payload + ": no such file");
    if (FileSize(file.payload) == 0) {
      return Problem(where, "payload " + file.payload + " is empty: the agent refuses entries of size 0");
    }
    std::string type;
    if (!ChildText(xml, "updateType", type) || (type != "1" && type != "2" && type != "3")) {
      return Problem(where, "<updateType> must be 1 (by version), 2 (by hash) or 3 (always)");
    }
    file.updateType = type[0] - '0';
    if (!ChildText(xml, "destination", file.destination) || file.destination.empty()) {
      return Problem(where, "needs a <destination>: the absolute path the file is installed to");
    }
    if (file.destination[0] != '/' && file.destination.compare(0, 9, "$loghome$") != 0) {
      return Problem(where, "<destination> " + file.destination + " must be absolute (or start with $loghome$)");
    }
    if (file.destination.back() == '/') return Problem(where, "<destination> must name a file, not a folder");
    if (!ChildText(xml, "version", file.version) || file.version.empty()) {
      if (file.updateType == 1) return Problem(where, "update type 1 needs a <version> like 1.2.0.0");
      file.version = "1.0.0.0";
    }
    std::string normalised;
    if (file.updateType == 1 && !NormaliseVersion(file.version, normalised)) {
      return Problem(where, "<version> " + file.version + ": update type 1 needs four numbers like 1.2.0.0");
    }
    if (!ChildText(xml, "source", file.source)) {
      file.source = "pkg/" + SafeName(service.name) + "/" + SafeName(file.name) + ".7z";
    }
    while (!file.source.empty() && file.source[0] == '/') file.source.erase(0, 1);
    if (!IsSafeRelativePath(file.source)) {
      return Problem(where, "<source> " + file.source + " must be a relative path without \"..\" or \"$\", not "
                            "starting with \"http\" or \"file\" (the agent takes those for URLs)");
    }
    ReadScriptLines(xml, "onEnter", file.onEnter);
    ReadScriptLines(xml, "onLeave", file.onLeave);
    files.push_back(file);
    return true;
  }

  // Every archive path is used once, and none is the policy archive.
  bool CheckSources(const PubDescription& description) {
    std::set<std::string> sources{"tvginst.oqc.7z"};
    const auto claim = [&](const std::string& source, const std::string& who) {
      if (sources.insert(source).second) return true;
      return Problem(who, "<source> " + source + " is used twice; give each file its own");
    };
    for (const PubService& service : description.services) {
      for (const PubFile& file : service.files) {
        if (!claim(file.source, "<file name=\"" + file.name + "\">")) return false;
      }
      for (const PubRedirection& redirection : service.redirections) {
        if (!claim(redirection.source, "<fileRedirection name=\"" + redirection.name + "\">")) return false;
        for (const PubFile& file : redirection.files) {
          if (!claim(file.source, "<file name=\"" + file.name + "\">")) return false;
        }
      }
    }
    return true;
  }

  std::string path_;
  std::string folder_;
  std::string& error_;
};

// Appends <name><script>line</script>...</name> to the current element when there are lines.
bool WriteScripts(oqcMarkup& xml, const std::string& name, const std::vector<std::string>& lines) {
  if (lines.empty()) return true;
  if (!xml.InsertChildEnd(name)) return false;
  for (const std::string& line : lines) {
    if (!xml.InsertChildEnd("script") || !xml.SetNodeValue(line) || !xml.FindParentNode()) return false;
  }
  return xml.FindParentNode();
}

bool WriteElement(oqcMarkup& xml, const std::string& name, const std::string& value) {
  return xml.InsertChildEnd(name) && xml.SetNodeValue(value) && xml.FindParentNode();
}

bool WriteFile(oqcMarkup& xml, const PubFile& file) {
  return xml.InsertChildEnd("file") && xml.SetAttribText("name", file.name) &&
         WriteScripts(xml, "onEnter", file.onEnter) && WriteElement(xml, "version", file.version) &&
         WriteElement(xml, "size", std::to_string(file.size)) &&
         WriteElement(xml, "zipSize", std::to_string(file.zipSize)) && WriteElement(xml, "hash", file.hash) &&
         WriteElement(xml, "zipHash", file.zipHash) && WriteElement(xml, "source", file.source) &&
         WriteElement(xml, "destination", file.destination) &&
         WriteElement(xml, "updateType", std::to_string(file.updateType)) &&
         WriteScripts(xml, "onLeave", file.onLeave) && xml.FindParentNode();
}

}  // namespace

bool ReadDescription(const std::string& path, PubDescription& description, std::string& error) {
  Reader reader(path, error);
  return reader.Read(description);
}

bool WritePolicyText(const PubDescription& description, std::string& text) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory("<oqUpdate></oqUpdate>") || !xml.FindFirstNode("oqUpdate")) return false;
  if (!xml.InsertChildEnd("policy") || !WriteElement(xml, "updateUrl", description.updateUrl) ||
      !WriteElement(xml, "retryCount", description.retryCount)) {
    return false;
  }
  const std::pair<const char*, const std::string*> optional[] = {
      {"follow", &description.follow}, {"hash", &description.hash},
      {"min_os", &description.minOs}, {"max_os", &description.maxOs}};
  for (const auto& item : optional) {
    if (!item.second->empty() && !WriteElement(xml, item.first, *item.second)) return false;
  }
  if (!xml.FindParentNode() || !WriteScripts(xml, "onEnter", description.onEnter)) return false;
  for (const PubService& service : description.services) {
    if (!xml.InsertChildEnd("service") || !xml.SetAttribText("name", service.name) ||
        !WriteScripts(xml, "onEnter", service.onEnter)) {
      return false;
    }
    for (const PubFile& file : service.files) {
      if (!WriteFile(xml, file)) return false;
    }
    for (const PubRedirection& redirection : service.redirections) {
      if (!xml.InsertChildEnd("fileRedirection")) return false;
      if (!redirection.indispensable.empty() && !xml.SetAttribText("indispensable", redirection.indispensable)) {
        return false;
      }
      if (!WriteElement(xml, "source", redirection.source) || !xml.FindParentNode()) return false;
    }
    if (!WriteScripts(xml, "onLeave", service.onLeave) || !xml.FindParentNode()) return false;
  }
  return WriteScripts(xml, "onLeave", description.onLeave) && xml.XmlGetString(text);
}

bool WriteRedirectionText(const PubRedirection& redirection, std::string& text) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory("<fileRedirection></fileRedirection>") || !xml.FindFirstNode("fileRedirection")) {
    return false;
  }
  for (const PubFile& file : redirection.files) {
    if (!WriteFile(xml, file)) return false;
  }
  return xml.XmlGetString(text);
}

std::string RedirectionItemName(const std::string& source) {
  return oqcStringUtil::Replace(oqcPathUtil::GetFileName(source), ".7z", "");
}

}  // namespace tvgpub
