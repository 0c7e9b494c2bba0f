// The policy and redirection documents tvgpub writes from a read description.
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "tvgpubDescription.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

// Appends <name><script>line</script>...</name> to the current element when there are lines.
bool WriteScripts(oqcMarkup& xml, const std::string& name, const std::vector<std::string>& lines) {
  // No lines means no element at all, so the document does not carry empty onEnter or onLeave
  // blocks.
  if (lines.empty()) return true;
  if (!xml.InsertChildEnd(name)) return false;
  for (const std::string& line : lines) {
    // InsertChildEnd moves the cursor into the new child, so each insertion is paired with a
    // FindParentNode. Without it the next script would be nested inside this one.
    if (!xml.InsertChildEnd("script") || !xml.SetNodeValue(line) || !xml.FindParentNode()) return false;
  }
  return xml.FindParentNode();
}

// Adds one child with text and returns to the element it started from. An empty value still gives
// an element; callers that want it left out test for that first.
bool WriteElement(oqcMarkup& xml, const std::string& name, const std::string& value) {
  return xml.InsertChildEnd(name) && xml.SetNodeValue(value) && xml.FindParentNode();
}

// <delta><baseHash/><source/><size/><hash/></delta>: a reader that knows no deltas passes over it.
bool WriteDeltas(oqcMarkup& xml, const std::vector<PubDelta>& deltas) {
  for (const PubDelta& delta : deltas) {
    if (!xml.InsertChildEnd("delta") || !WriteElement(xml, "baseHash", delta.baseHash) ||
        !WriteElement(xml, "source", delta.source) || !WriteElement(xml, "size", std::to_string(delta.size)) ||
        !WriteElement(xml, "hash", delta.hash) || !xml.FindParentNode()) {
      return false;
    }
  }
  return true;
}

// Writes the children in a fixed order, with onEnter before the file's data and onLeave after it.
// The sizes and digests must already be filled in, which PackFile does. After a failure the cursor
// may be left inside the entry, so callers give up the whole document.
bool WriteFile(oqcMarkup& xml, const PubFile& file) {
  return xml.InsertChildEnd("file") && xml.SetAttribText("name", file.name) &&
         WriteScripts(xml, "onEnter", file.onEnter) && WriteElement(xml, "version", file.version) &&
         WriteElement(xml, "size", std::to_string(file.size)) &&
         WriteElement(xml, "zipSize", std::to_string(file.zipSize)) && WriteElement(xml, "hash", file.hash) &&
         WriteElement(xml, "zipHash", file.zipHash) && WriteElement(xml, "source", file.source) &&
         WriteElement(xml, "destination", file.destination) &&
         WriteElement(xml, "updateType", std::to_string(file.updateType)) && WriteDeltas(xml, file.deltas) &&
         WriteScripts(xml, "onLeave", file.onLeave) && xml.FindParentNode();
}

}  // namespace

bool WritePolicyText(const PubDescription& description, std::string& text) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory("<oqUpdate></oqUpdate>") || !xml.FindFirstNode("oqUpdate")) return false;
  if (!xml.InsertChildEnd("policy") || !WriteElement(xml, "updateUrl", description.updateUrl) ||
      !WriteElement(xml, "retryCount", description.retryCount)) {
    return false;
  }
  // These settings are written only when they have a value. The table holds pointers, so nothing
  // is copied, and a new optional setting takes one more row.
  const std::pair<const char*, const std::string*> optional[] = {
      {"follow", &description.follow}, {"hash", &description.hash},
      {"min_os", &description.minOs}, {"max_os", &description.maxOs}};
  for (const auto& item : optional) {
    if (!item.second->empty() && !WriteElement(xml, item.first, *item.second)) return false;
  }
  // Leaves the policy element first, so that onEnter becomes a child of oqUpdate and not of
  // policy.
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
      // An entry carries just the source and, when given, indispensable. Its minSerial is added
      // afterwards by StampMinSerial, which finds the element by this name.
      if (!xml.InsertChildEnd("fileRedirection")) return false;
      if (!redirection.indispensable.empty() && !xml.SetAttribText("indispensable", redirection.indispensable)) {
        return false;
      }
      if (!WriteElement(xml, "source", redirection.source) || !xml.FindParentNode()) return false;
    }
    if (!WriteScripts(xml, "onLeave", service.onLeave) || !xml.FindParentNode()) return false;
  }
  // text is assigned at the very end, so an earlier failure leaves the caller's string alone.
  return WriteScripts(xml, "onLeave", description.onLeave) && xml.XmlGetString(text);
}

// Writes the files of one redirection under a root of their own. serial and expires are missing
// here on purpose: the caller adds them with StampFreshness, which looks for this root name.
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

// The name of the sealed document inside the archive: "lists/core.oqc.7z" gives "core.oqc".
// sign-policy derives the same name from the archive's file name and looks for that item.
std::string RedirectionItemName(const std::string& source) {
  return oqcStringUtil::Replace(oqcPathUtil::GetFileName(source), ".7z", "");
}

}  // namespace tvgpub
