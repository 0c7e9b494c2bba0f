/*
 * Reads the publisher's XML description into a PubDescription and stops at the first problem,
 * reported with the file and, where there is one, the line. Reader parses the text, checks the
 * whole tree against a table of allowed elements, and only then fills in policy, scripts,
 * services, files and redirections. That order matters, because the later steps look children up
 * by name and take the first match. A last pass over the finished description makes sure no two
 * archives share a path.
 */
#include "tvgpubDescription.h"

#include <memory>
#include <set>

#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "tvgpubCommon.h"
#include "tvgpubXml.h"

using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

// What each element of a description may hold. Names are case-sensitive, as the agent reads them.
struct ElementRule {
  const char* name;
  std::vector<std::string> attributes;
  std::vector<std::string> children;  // empty: a text element
};

// An element name without an entry here is a text element; CheckShape depends on that to tell the
// two kinds apart. A new element that holds others needs its own entry as well as a place in its
// parent's children.
const std::vector<ElementRule>& Rules() {
  static const std::vector<ElementRule> rules = {
      {"oqUpdate", {}, {"policy", "onEnter", "service", "onLeave"}},
      {"policy", {}, {"updateUrl", "retryCount", "follow", "hash", "min_os", "max_os"}},
      {"onEnter", {}, {"script"}},
      {"onLeave", {}, {"script"}},
      {"service", {"name"}, {"onEnter", "file", "fileRedirection", "onLeave"}},
      {"file", {"name", "payload"}, {"onEnter", "version", "destination", "updateType", "source", "onLeave"}},
      {"fileRedirection", {"name", "indispensable"}, {"source", "file"}},
  };
  return rules;
}

const ElementRule* RuleOf(const std::string& name) {
  for (const ElementRule& rule : Rules()) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

// " (did you mean X?)" when name differs from a known one only in letter case.
std::string CaseHint(const std::string& name, const std::vector<std::string>& known, bool element = true) {
  // Callers come here only after an exact comparison has failed, so a match that ignores case
  // means the spelling differs in case alone.
  for (const std::string& candidate : known) {
    if (oqcStringUtil::CompareNoCase(candidate, name) == 0) {
      return " (names are case-sensitive: did you mean " + (element ? "<" + candidate + ">" : candidate) + "?)";
    }
  }
  return "";
}

// Text made up only of blanks, tabs and line ends becomes empty, so callers can treat it as not
// given.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A path below the published folder: relative, no "..", no "$", no backslash.
bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('$') != std::string::npos || path.find('\\') != std::string::npos) {
    return false;
  }
  // start may equal the length, so that a trailing slash is seen: "a/b/" yields the parts "a", "b"
  // and "", and the empty one is refused, as it is for "a//b".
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
  // Works byte by byte: "My App" becomes "My_App", and a letter of two UTF-8 bytes becomes two
  // underscores. Different names can end up equal, as "a b" and "a_b" do; CheckSources then
  // reports the shared path.
  std::string safe;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    safe += keep ? c : '_';
  }
  // These three would vanish or act as folder references within a path; ".." becomes "_..".
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  return safe;
}

// Holds what the steps of one read share: the path for messages, the folder that relative payloads
// start from, and the caller's error string. That string is held by reference and must outlive the
// Reader.
class Reader {
 public:
  Reader(const std::string& path, std::string& error)
      : path_(path), folder_(oqcPathUtil::GetDirectoryName(AbsolutePath(path))), error_(error) {}

  // On failure the description may already be partly filled, so callers should use it only after
  // true.
  bool Read(PubDescription& description) {
    std::string content;
    if (!ReadWholeFile(path_, content, error_)) return false;
    std::unique_ptr<XmlElement> root;
    std::string why;
    if (!ParseXml(content, root, why)) {
      error_ = path_ + ":" + why + " (not well-formed XML; write & as &amp; and < as &lt;)";
      return false;
    }
    if (root->name != "oqUpdate") {
      return Problem(*root, "", "the root element must be <oqUpdate>" + CaseHint(root->name, {"oqUpdate"}));
    }
    // Looked for ahead of the shape check, which would otherwise call it just an unknown element.
    for (const auto& child : root->children) {
      if (child->name == "customer") {
        return Problem(*child, "<customer>", "not supported in a description: write the services as they should be");
      }
    }
    // Everything below relies on this having passed: single elements appear once, and script lists
    // hold only <script>.
    if (!CheckShape(*root)) return false;
    // Elements that are absent leave their fields in the description as they were.
    if (const XmlElement* policy = Child(*root, "policy")) {
      Text(*policy, "updateUrl", description.updateUrl);
      Text(*policy, "retryCount", description.retryCount);
      Text(*policy, "follow", description.follow);
      Text(*policy, "hash", description.hash);
      Text(*policy, "min_os", description.minOs);
      Text(*policy, "max_os", description.maxOs);
    }
    ReadScriptLines(*root, "onEnter", description.onEnter);
    ReadScriptLines(*root, "onLeave", description.onLeave);
    std::set<std::string> serviceNames;
    for (const auto& element : root->children) {
      if (element->name != "service") continue;
      PubService service;
      element->Attribute("name", service.name);
      const std::string where = "<service name=\"" + service.name + "\">";
      if (service.name.empty()) return Problem(*element, "<service>", "needs a name attribute");
      // Names are compared in lower case, so "App" and "app" count as the same service.
      if (!serviceNames.insert(oqcStringUtil::ToLower(service.name)).second) {
        return Problem(*element, where, "defined twice");
      }
      // service.name must be set by now, because default archive paths are built from it.
      if (!ReadService(*element, service, where)) return false;
      description.services.push_back(service);
    }
    if (description.services.empty()) return Problem(*root, "<oqUpdate>", "holds no <service>");
    return CheckSources(description);
  }

 private:
  // The result is false in every case, so that callers can report and give up in one return
  // statement.
  bool Problem(const XmlElement& at, const std::string& where, const std::string& what) {
    error_ = path_ + ":" + std::to_string(at.line) + ": " + (where.empty() ? "" : where + ": ") + what;
    return false;
  }

  // Every element known, in a place where it belongs, with known attributes, each text element once.
  bool CheckShape(const XmlElement& element) {
    // Calls itself for children that have a rule and handles text children in place, so one call
    // on the root covers the whole tree. It does not check that required attributes or elements
    // are there; the Read methods do that.
    const ElementRule* rule = RuleOf(element.name);
    if (rule == nullptr) return true;  // a text element; its parent checked it
    for (const auto& attribute : element.attributes) {
      bool known = false;
      for (const std::string& name : rule->attributes) known = known || name == attribute.first;
      if (!known) {
        return Problem(element, "<" + element.name + ">",
                       "unknown attribute " + attribute.first + CaseHint(attribute.first, rule->attributes, false));
      }
    }
    // Line breaks and indentation between elements trim away to nothing; stray words do not.
    if (!Trimmed(element.text).empty()) {
      return Problem(element, "<" + element.name + ">", "holds text \"" + Trimmed(element.text) + "\"; only elements belong here");
    }
    std::set<std::string> seen;
    for (const auto& child : element.children) {
      bool known = false;
      for (const std::string& name : rule->children) known = known || name == child->name;
      if (!known) {
        // These four get their own message, since the values come from the payload and its archive
        // and cannot be given by hand.
        if (element.name == "file") {
          for (const char* computed : {"size", "zipSize", "hash", "zipHash"}) {
            if (child->name == computed) {
              return Problem(*child, "<file>", std::string("<") + computed + "> is computed by tvgpub: remove it");
            }
          }
        }
        return Problem(*child, "<" + element.name + ">",
                       "unknown element <" + child->name + ">" + CaseHint(child->name, rule->children) +
                           "; it may hold " + List(rule->children));
      }
      // All other children may appear once per parent; a second one would be silently ignored by
      // Child, so it is refused here.
      const bool repeatable = child->name == "service" || child->name == "file" || child->name == "fileRedirection" ||
                              child->name == "script";
      if (!repeatable && !seen.insert(child->name).second) {
        return Problem(*child, "<" + element.name + ">", "<" + child->name + "> given twice");
      }
      // A text child must be checked here, because a recursive call would return true at once for
      // a name without a rule.
      if (RuleOf(child->name) == nullptr) {
        if (!child->children.empty()) {
          return Problem(*child->children.front(), "<" + child->name + ">",
                         "unknown element <" + child->children.front()->name + ">: <" + child->name + "> holds text only");
        }
        if (!child->attributes.empty()) {
          return Problem(*child, "<" + child->name + ">", "unknown attribute " + child->attributes.front().first);
        }
      } else if (!CheckShape(*child)) {
        return false;
      }
    }
    return true;
  }

  static std::string List(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "<" : ", <") + name + ">";
    return text;
  }

  // Returns the first match, or null. The pointer belongs to the tree and is valid only as long as
  // the parent is.
  static const XmlElement* Child(const XmlElement& parent, const std::string& name) {
    for (const auto& child : parent.children) {
      if (child->name == name) return child.get();
    }
    return nullptr;
  }

  // Text of the child element name, trimmed: false when absent.
  static bool Text(const XmlElement& parent, const std::string& name, std::string& text) {
    // An element that is present but empty gives true with empty text, so callers that need a
    // value test for both. When it is absent, text keeps its old content.
    const XmlElement* child = Child(parent, name);
    if (child == nullptr) return false;
    text = Trimmed(child->text);
    return true;
  }

  // Appends the lines in document order and drops blank ones; a missing list adds nothing.
  static void ReadScriptLines(const XmlElement& parent, const std::string& name, std::vector<std::string>& lines) {
    const XmlElement* list = Child(parent, name);
    if (list == nullptr) return;
    for (const auto& script : list->children) {
      const std::string line = Trimmed(script->text);
      if (!line.empty()) lines.push_back(line);
    }
  }

  bool ReadService(const XmlElement& element, PubService& service, const std::string& where) {
    ReadScriptLines(element, "onEnter", service.onEnter);
    ReadScriptLines(element, "onLeave", service.onLeave);
    // One set serves both loops, so an entry name is unique in the service even between a plain
    // file and one inside a redirection.
    std::set<std::string> fileNames;
    for (const auto& child : element.children) {
      if (child->name == "file" && !ReadFile(*child, service, service.files, fileNames, where)) return false;
    }
    // Redirections are read in a second pass, so duplicates are reported against the plain files
    // even if the redirection stands first in the XML.
    for (const auto& child : element.children) {
      if (child->name != "fileRedirection") continue;
      PubRedirection redirection;
      child->Attribute("name", redirection.name);
      child->Attribute("indispensable", redirection.indispensable);
      const std::string at = where + " <fileRedirection name=\"" + redirection.name + "\">";
      if (redirection.name.empty() || redirection.name.find('/') != std::string::npos) {
        return Problem(*child, at, "needs a name attribute: the file name of the redirection document");
      }
      if (redirection.name == "tvginst.oqc") return Problem(*child, at, "the name tvginst.oqc belongs to the policy");
      // Without a <source>, a redirection named "big list.oqc" gets "lists/big_list.oqc.7z".
      if (!Text(*child, "source", redirection.source)) redirection.source = "lists/" + SafeName(redirection.name) + ".7z";
      // The length test must come before compare: for a shorter path, size() - 3 would wrap round
      // and compare would throw. It also refuses a bare ".7z". The ending is case-sensitive, so
      // ".7Z" does not pass.
      if (!IsSafeRelativePath(redirection.source) || redirection.source.size() < 4 ||
          redirection.source.compare(redirection.source.size() - 3, 3, ".7z") != 0 ||
          RedirectionItemName(redirection.source).empty()) {
        return Problem(*child, at, "<source> " + redirection.source + " must be a relative path ending in .7z, without "
                                   "\"..\" or \"$\", not starting with \"/\", \"http\" or \"file\"");
      }
      for (const auto& file : child->children) {
        // These entries go into the redirection's own list, not the service's, but follow the same
        // rules as plain files.
        if (file->name == "file" && !ReadFile(*file, service, redirection.files, fileNames, at)) return false;
      }
      if (redirection.files.empty()) return Problem(*child, at, "holds no <file>");
      service.redirections.push_back(redirection);
    }
    // Either kind is enough: a service may consist of redirections alone.
    if (service.files.empty() && service.redirections.empty()) return Problem(element, where, "holds no <file>");
    return true;
  }

  // Adds the entry to files only after every check has passed. The name is claimed in names
  // earlier, which does no harm since a failure ends the whole read.
  bool ReadFile(const XmlElement& element, const PubService& service, std::vector<PubFile>& files,
                std::set<std::string>& names, const std::string& parent) {
    PubFile file;
    file.line = element.line;
    element.Attribute("name", file.name);
    const std::string where = parent + " <file name=\"" + file.name + "\">";
    if (file.name.empty()) return Problem(element, parent + " <file>", "needs a name attribute");
    if (!names.insert(oqcStringUtil::ToLower(file.name)).second) {
      return Problem(element, where, "defined twice in the service");
    }
    std::string payload;
    if (!element.Attribute("payload", payload) || payload.empty()) {
      return Problem(element, where, "needs a payload attribute: the file to publish");
    }
    // A relative payload is taken from the description's folder, not the working directory. No
    // separator is added, so folder_ has to end in one.
    file.payload = payload[0] == '/' ? payload : AbsolutePath(folder_ + payload);
    if (!IsRegularFile(file.payload)) return Problem(element, where, "payload " + file.payload + ": no such file");
    if (FileSize(file.payload) == 0) {
      return Problem(element, where, "payload " + file.payload + " is empty: the agent refuses entries of size 0");
    }
    std::string type;
    if (!Text(element, "updateType", type)) {
      return Problem(element, where, "needs an <updateType>: 1 (by version), 2 (by hash) or 3 (always)");
    }
    if (type != "1" && type != "2" && type != "3") {
      return Problem(element, where, "<updateType> " + type + ": must be 1 (by version), 2 (by hash) or 3 (always)");
    }
    // The test above leaves only single digits, so "2" becomes 2.
    file.updateType = type[0] - '0';
    if (!Text(element, "destination", file.destination) || file.destination.empty()) {
      return Problem(element, where, "needs a <destination>: the absolute path the file is installed to");
    }
    // The 9 is the length of "$loghome$". The text is known not to be empty here, which the index
    // and the back() below depend on.
    if (file.destination[0] != '/' && file.destination.compare(0, 9, "$loghome$") != 0) {
      return Problem(element, where, "<destination> " + file.destination + " must be absolute (or start with $loghome$)");
    }
    if (file.destination.back() == '/') return Problem(element, where, "<destination> must name a file, not a folder");
    // Only type 1 has to state a version; for types 2 and 3 a missing or empty one becomes
    // 1.0.0.0.
    if (!Text(element, "version", file.version) || file.version.empty()) {
      if (file.updateType == 1) return Problem(element, where, "update type 1 needs a <version> like 1.2.0.0");
      file.version = "1.0.0.0";
    }
    std::string normalised;
    // Normalising serves only as a test of the format: the result is dropped and file.version
    // stays as written. Versions of types 2 and 3 are not tested.
    if (file.updateType == 1 && !NormaliseVersion(file.version, normalised)) {
      return Problem(element, where, "<version> " + file.version + ": update type 1 needs four numbers like 1.2.0.0");
    }
    if (!Text(element, "source", file.source)) {
      // Service "My App" with file "tool" gives "pkg/My_App/tool.7z".
      file.source = "pkg/" + SafeName(service.name) + "/" + SafeName(file.name) + ".7z";
    }
    // Defaults pass through this test as well as given paths. Unlike a redirection's source, a
    // file's need not end in .7z.
    if (!IsSafeRelativePath(file.source)) {
      return Problem(element, where, "<source> " + file.source + " must be a relative path without \"..\" or \"$\", "
                                     "not starting with \"/\", \"http\" or \"file\" (the agent takes those for URLs)");
    }
    ReadScriptLines(element, "onEnter", file.onEnter);
    ReadScriptLines(element, "onLeave", file.onLeave);
    files.push_back(file);
    return true;
  }

  // Every archive path is used once, and none is the policy archive.
  bool CheckSources(const PubDescription& description) {
    // Starting with the policy archive's name makes any entry that claims it fail like a
    // duplicate. Paths are compared exactly, so two that differ only in case are both accepted.
    std::set<std::string> sources{"tvginst.oqc.7z"};
    const auto claim = [&](const std::string& source, const std::string& who) {
      if (sources.insert(source).second) return true;
      error_ = path_ + ": " + who + ": <source> " + source + " is used twice; give each file its own";
      return false;
    };
    // One set covers the whole description, because all services publish into the same folder.
    // Defaults are filled in by now, so a given path that equals another file's default is caught
    // too.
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

}  // namespace

// The entry point for callers: a fresh Reader for each call, so nothing carries over from one
// description to the next.
bool ReadDescription(const std::string& path, PubDescription& description, std::string& error) {
  Reader reader(path, error);
  return reader.Read(description);
}

}  // namespace tvgpub
