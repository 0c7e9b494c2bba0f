// The engine's policy reader: the sealed policy document, its override section and the
// redirection documents it pulls in, read into the engine's policy records.
#include <algorithm>
#include <vector>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcZip.h"
#include "policy/oqPolicyLocation.h"
#include "run/oqcUpdateEngine.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"

using oq::cmn::oqcFileUtil;
using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqInt16;
using oq::cmn::oqString;
using oq::cmn::oqUInt16;
using oq::cmn::oqUInt32;

namespace {

const oqUInt32 kPolicyOk = 0;
const oqUInt32 kPolicyFetchFailed = 1;
const oqUInt32 kPolicyUnreadable = 12;

bool SameName(const oqString& a, const oqString& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

// The current element's name when it is an element named `wanted` in any letter case.
bool IsElementNamed(oqcMarkup& xml, const oqString& wanted) {
  oqString name;
  return xml.GetNodeName(name) && SameName(name, wanted);
}

// Text of the child `name` of the current element. False when there is no such child; an
// element without text gives true and leaves `text` alone. The cursor stays where it was.
bool ReadChildText(oqcMarkup& xml, const oqString& name, oqString& text) {
  if (!xml.FindChildNode(name)) return false;
  xml.GetNodeValue(text);
  xml.FindParentNode();
  return true;
}

// A source or URL is absolute when it starts with "http" or "file" in any letter case.
bool IsAbsoluteSource(const oqString& source) {
  const oqString scheme = oqcStringUtil::Left(source, 4);
  return SameName(scheme, "http") || SameName(scheme, "file");
}

oqString RemoveOneLeadingSlash(const oqString& text) {
  return (!text.empty() && text[0] == '/') ? text.substr(1) : text;
}

// Every "$kversion$" becomes the running kernel's major version.
oqString SubstituteKernelVersion(const oqString& text) {
  static const char kToken[] = "$kversion$";
  if (text.find(kToken) == oqString::npos) return text;
  return oqcStringUtil::Replace(text, kToken, oqfGetKernelMajorVersion());
}

// A leading "$token$" stands for the folder the path facility maps it to ("$loghome$": the
// console user's home); a token it does not know stands for nothing and drops out. A "$loghome$"
// that cannot be resolved stays as written, so that the entry fails instead of landing at the
// bare path.
oqString ExpandLeadingToken(const oqString& text) {
  if (text.empty() || text[0] != '$') return text;
  const oqString::size_type end = text.find('$', 1);
  if (end == oqString::npos) return text;
  const oqString token = text.substr(0, end + 1);
  const bool logHome = SameName(token, "$loghome$");
  if (logHome && oqcPathUtil::GetMaskPath(token).empty()) return text;
  oqString folder;
  oqcPathUtil::GetAbsolutePathName(token, folder);
  if (logHome && folder.empty()) return text;
  return oqcStringUtil::Replace(text, token, folder);
}

bool IsHexDigest(const oqString& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == oqString::npos;
}

// The <delta> children of the cursor's <file> element. A delta that lacks a part, or whose part is
// unusable, is left out: the file's archive still serves, as it does for a reader that knows no deltas.
std::vector<oqsFileDelta> ReadDeltas(oqcMarkup& xml) {
  std::vector<oqsFileDelta> deltas;
  if (!xml.FindChildNode("delta")) return deltas;
  do {
    if (!IsElementNamed(xml, "delta")) continue;
    oqsFileDelta delta;
    oqString size;
    ReadChildText(xml, "baseHash", delta.baseHash);
    ReadChildText(xml, "source", delta.source);
    ReadChildText(xml, "size", size);
    ReadChildText(xml, "hash", delta.hash);
    delta.source = RemoveOneLeadingSlash(SubstituteKernelVersion(delta.source));
    delta.size = oqcStringUtil::TooqInt64(size);
    if (IsHexDigest(delta.baseHash) && IsHexDigest(delta.hash) && !delta.source.empty() && delta.size > 0) {
      deltas.push_back(delta);
    }
  } while (xml.FindNextNode());
  xml.FindParentNode();
  return deltas;
}

}  // namespace

bool oqcUpdateEngine::ExtractRedirection(const oqString& archivePath, const oqString& documentName) {
  if (documentName.empty()) return false;
  extractCallback->writtenPaths.clear();
  return UnpackInWorker(archivePath, workFolder, documentCap, documentName);
}

oqUInt32 oqcUpdateEngine::LoadPolicy(const oqString& policyPath) {
  // The archive was authenticated before it was unpacked; its document is unsealed and its freshness
  // checked before anything else of it is read.
  const oqString label = oqcStringUtil::Format("[Policy][%s]", oqcPathUtil::GetFileName(policyPath).c_str());
  oqString text;
  oqString reason;
  if (ReadSignedDocument(policyPath, text, reason) != DOCUMENT_READ) return kPolicyUnreadable;
  if (!CheckFreshness(text, "oqUpdate", oqString(), 0, reason)) {
    policyError = label + "[" + reason + "]";
    return kPolicyUnreadable;
  }
  return ReadPolicyText(text);
}

oqUInt32 oqcUpdateEngine::ReadPolicyText(const oqString& text) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text)) return kPolicyUnreadable;
  if (!xml.FindFirstNode("oqUpdate")) return kPolicyUnreadable;

  if (ReadPolicyHeader(xml) != kPolicyOk) return kPolicyUnreadable;
  ReadScripts(xml, "onEnter", policy->onEnter);
  oqUInt32 result = ReadServices(xml);
  if (result != kPolicyOk) return result;
  ReadScripts(xml, "onLeave", policy->onLeave);

  // The override section: the same parts again, extending and overriding what the root gave.
  if (xml.FindChildNode("customer")) {
    ReadPolicyHeader(xml);  // optional here
    ReadScripts(xml, "onEnter", policy->onEnter);
    result = ReadServices(xml);
    if (result != kPolicyOk) return result;
    ReadScripts(xml, "onLeave", policy->onLeave);
    xml.FindParentNode();
  }
  return kPolicyOk;
}

oqUInt32 oqcUpdateEngine::ReadPolicyHeader(oqcMarkup& xml) {
  if (!xml.FindChildNode("policy")) return kPolicyUnreadable;
  if (!policy) policy.reset(new oqsUpdatePolicy());

  oqString text;
  if (xml.FindChildNode("updateUrl")) {
    if (xml.GetNodeValue(text)) policy->updateUrl = text;
    xml.FindParentNode();
  }
  text.clear();
  if (ReadChildText(xml, "follow", text)) policy->follow = oqcStringUtil::TooqInt32(text) != 0;
  text.clear();
  if (ReadChildText(xml, "hash", text)) policy->hash = oqcStringUtil::TooqInt16(text);
  text.clear();
  if (ReadChildText(xml, "retryCount", text)) {
    policy->retryCount = static_cast<oqUInt16>(oqcStringUtil::TooqInt16(text));
  }
  // "10.15" reads as 1015: the first '.' goes, the rest is one number.
  const auto readOsVersion = [&xml](const oqString& name) -> oqUInt16 {
    oqString version;
    if (!ReadChildText(xml, name, version)) return 0;
    return oqcStringUtil::TooqUInt16(oqcStringUtil::Replace(version, ".", "", false));
  };
  policy->min_os = readOsVersion("min_os");
  policy->max_os = readOsVersion("max_os");

  xml.FindParentNode();
  return kPolicyOk;
}

void oqcUpdateEngine::ReadScripts(oqcMarkup& xml, const oqString& name, std::vector<oqString>& lines) {
  if (!xml.FindChildNode(name)) return;
  lines.clear();
  if (xml.FindChildNode("script")) {
    // The script element and every later sibling element that has text give one line each.
    do {
      oqString line;
      if (xml.GetNodeValue(line)) lines.push_back(line);
    } while (xml.FindNextNode());
    xml.FindParentNode();
  }
  xml.FindParentNode();
}

oqUInt32 oqcUpdateEngine::ReadServices(oqcMarkup& xml) {
  if (!xml.FindChildNode("service")) return kPolicyOk;
  do {
    if (!IsElementNamed(xml, "service")) continue;
    oqsUpdateService service;
    xml.GetAttribText("name", service.name);

    // A service defined again keeps what the earlier definition gave and moves to the end.
    std::vector<oqsUpdateService>& services = policy->services;
    const auto earlier = std::find_if(services.begin(), services.end(), [&service](const oqsUpdateService& s) {
      return SameName(s.name, service.name);
    });
    if (earlier != services.end()) {
      service.files = std::move(earlier->files);
      service.onEnter = std::move(earlier->onEnter);
      service.onLeave = std::move(earlier->onLeave);
      service.selected = earlier->selected;
      services.erase(earlier);
    }

    ReadScripts(xml, "onEnter", service.onEnter);
    oqUInt32 result = ReadFiles(xml, service);
    if (result != kPolicyOk) return result;
    result = ReadRedirections(xml, service);
    if (result != kPolicyOk) return result;
    ReadScripts(xml, "onLeave", service.onLeave);
    services.push_back(std::move(service));
  } while (xml.FindNextNode());
  xml.FindParentNode();
  return kPolicyOk;
}

oqUInt32 oqcUpdateEngine::ReadFiles(oqcMarkup& xml, oqsUpdateService& service) {
  if (!xml.FindChildNode("file")) return kPolicyOk;
  do {
    if (!IsElementNamed(xml, "file")) continue;
    oqString name;
    xml.GetAttribText("name", name);

    // An entry defined again starts from the earlier one: elements left empty keep its values.
    oqsUpdateFile entry;
    const auto earlier = std::find_if(service.files.begin(), service.files.end(),
                                      [&name](const oqsUpdateFile& f) { return SameName(f.name, name); });
    if (earlier != service.files.end()) {
      entry = *earlier;
      service.files.erase(earlier);
    }
    entry.name = name;
    const oqString earlierHash = entry.hash;

    ReadScripts(xml, "onEnter", entry.onEnter);

    // The required children in a fixed order: each must exist and give a usable value.
    struct Field {
      const char* element;
      bool (*apply)(oqsUpdateFile&, const oqString* text);  // text null: element without text
    };
    static const Field kFields[] = {
        {"version",
         [](oqsUpdateFile& e, const oqString* t) {
           if (t != nullptr) e.version = *t;
           return !e.version.empty();
         }},
        {"size",
         [](oqsUpdateFile& e, const oqString* t) {
           e.size = t != nullptr ? oqcStringUtil::TooqInt64(*t) : 0;
           return e.size != 0;
         }},
        {"zipSize",
         [](oqsUpdateFile& e, const oqString* t) {
           e.zipSize = t != nullptr ? oqcStringUtil::TooqInt64(*t) : 0;
           return e.zipSize != 0;
         }},
        {"hash",
         [](oqsUpdateFile& e, const oqString* t) {
           if (t != nullptr) e.hash = *t;
           return !e.hash.empty();
         }},
        {"zipHash",
         [](oqsUpdateFile& e, const oqString* t) {
           if (t != nullptr) e.zipHash = *t;
           return !e.zipHash.empty();
         }},
        {"source",
         [](oqsUpdateFile& e, const oqString* t) {
           e.source = t != nullptr ? RemoveOneLeadingSlash(SubstituteKernelVersion(*t)) : oqString();
           return !e.source.empty();
         }},
        {"destination",
         [](oqsUpdateFile& e, const oqString* t) {
           e.destination = t != nullptr ? ExpandLeadingToken(*t) : oqString();
           return !e.destination.empty();
         }},
        {"updateType",
         [](oqsUpdateFile& e, const oqString* t) {
           e.updateType = t != nullptr ? oqcStringUtil::TooqInt16(*t) : static_cast<oqInt16>(0);
           return e.updateType != 0;
         }},
    };
    for (const Field& field : kFields) {
      if (!xml.FindChildNode(field.element)) {
        policyError = oqcStringUtil::Format("<file name=\"%s\">, not found node <%s>", entry.name.c_str(),
                                              field.element);
        return kPolicyUnreadable;
      }
      oqString text;
      const bool hasText = xml.GetNodeValue(text);
      xml.FindParentNode();
      if (!field.apply(entry, hasText ? &text : nullptr)) {
        policyError = oqcStringUtil::Format("<file name=\"%s\">, not found node value <%s>",
                                              entry.name.c_str(), field.element);
        return kPolicyUnreadable;
      }
    }

    // Deltas lead to the content the entry publishes: a definition that changes the digest without
    // listing deltas of its own keeps none of the earlier ones.
    std::vector<oqsFileDelta> deltas = ReadDeltas(xml);
    if (!deltas.empty() || !SameName(entry.hash, earlierHash)) entry.deltas = std::move(deltas);

    ReadScripts(xml, "onLeave", entry.onLeave);
    service.files.push_back(std::move(entry));
  } while (xml.FindNextNode());
  xml.FindParentNode();
  return kPolicyOk;
}

oqUInt32 oqcUpdateEngine::ReadRedirections(oqcMarkup& xml, oqsUpdateService& service) {
  if (!xml.FindChildNode("fileRedirection")) return kPolicyOk;
  do {
    if (!IsElementNamed(xml, "fileRedirection")) continue;
    oqString flag;
    const bool indispensable = !(xml.GetAttribText("indispensable", flag) && SameName(flag, "false"));

    // The lowest serial the policy accepts for this document: an older one is refused even by a client
    // that never saw the newer one.
    oq::cmn::oqUInt64 minSerial = 0;
    oqString minText;
    if (xml.GetAttribText("minSerial", minText) && !oqfParseSerial(minText, minSerial)) return kPolicyUnreadable;

    // The place a redirection is signed for is its source exactly as the policy writes it.
    oqString place;
    if (!ReadChildText(xml, "source", place) || place.empty()) return kPolicyUnreadable;
    oqString source = RemoveOneLeadingSlash(place);
    if (!IsAbsoluteSource(source)) source = oqcPathUtil::AppendSeparator(policy->updateUrl) + source;
    source = SubstituteKernelVersion(source);

    const oqString localPath =
        oqcStringUtil::Format("%s/%s", workFolder.c_str(), oqcPathUtil::GetFileName(source).c_str());
    const oqString documentPath = oqcStringUtil::Replace(localPath, ".7z", "");
    // Nothing left in the work folder by an earlier run may stand in for what this archive holds.
    oqcFileUtil::Delete(documentPath);
    oqcFileUtil::Delete(documentPath + kDocumentSignatureSuffix);
    // A refused document counts as one that did not arrive: an optional one is skipped.
    const oqString label = oqcStringUtil::Format("[Redirection][%s]", source.c_str());
    oqString reason;
    const oqeDocumentRead fetched = FetchSignedArchive(source, localPath, kRoleRedirection, place, reason);
    if (fetched == DOCUMENT_REFUSED) {
      if (!indispensable) continue;
      policyError = label + "[" + reason + "]";
      return kPolicyFetchFailed;
    }
    if (fetched != DOCUMENT_READ) {
      if (!indispensable) continue;
      policyError = oqcStringUtil::Format("[Url][%s]:[Path][%s]", source.c_str(), localPath.c_str());
      return kPolicyFetchFailed;
    }
    if (!ExtractRedirection(localPath, oqcPathUtil::GetFileName(documentPath))) {
      oqcFileUtil::Delete(localPath);
      oqcFileUtil::Delete(localPath + kArchiveSignatureSuffix);
      if (!indispensable) continue;
      policyError =
          oqcStringUtil::Format("[Path][%s]:[ExctractPath][%s]", localPath.c_str(), workFolder.c_str());
      return kPolicyUnreadable;
    }

    oqString text;
    if (ReadSignedDocument(documentPath, text, reason) != DOCUMENT_READ) {
      policyError = oqcStringUtil::Format("[Path][%s]", documentPath.c_str());
      return kPolicyUnreadable;
    }
    if (!CheckFreshness(text, "fileRedirection", source, minSerial, reason)) {
      if (stateNotWritten) return kPolicyUnreadable;
      if (!indispensable) continue;
      policyError = label + "[" + reason + "]";
      return kPolicyFetchFailed;
    }
    const oqUInt32 result = ReadRedirectionText(text, service, localPath, documentPath);
    if (result != kPolicyOk) return result;
  } while (xml.FindNextNode());
  xml.FindParentNode();
  return kPolicyOk;
}

oqUInt32 oqcUpdateEngine::ReadRedirectionText(const oqString& text, oqsUpdateService& service,
                                              const oqString& archivePath, const oqString& documentPath) {
  oqcMarkup redirection;
  if (!redirection.XmlLoadMemory(text)) {
    policyError = oqcStringUtil::Format("[Path][%s]", archivePath.c_str());
    return kPolicyUnreadable;
  }
  if (!redirection.FindFirstNode("fileRedirection")) {
    policyError = oqcStringUtil::Format("[Path][%s]", documentPath.c_str());
    return kPolicyUnreadable;
  }
  return ReadFiles(redirection, service);
}
