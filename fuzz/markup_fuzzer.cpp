// The XML cursor over arbitrary text, then a walk and edits over what it parsed.
// Invariants: the library never reads past the text (it lies before a guard page); the nesting the
// library reaches is never deeper than the pre-parse count; what the cursor prints from a loaded
// document is loaded again.
#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "oq/cmn/oqcMarkup.h"
#include "xml/oqMarkupText.h"
#include "xml/oqcMarkupImpl.h"
#include "support/GuardedBuffer.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcMarkupImpl;

namespace {

// The deepest chain of elements with content the library parsed. Each was opened by a start tag that
// ends in '>', which the pre-parse count must have counted (a childless element may be "<e/>").
int ParsedDepth(const TiXmlNode* root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      if (child->ToElement() != nullptr && child->FirstChild() != nullptr) pending.push_back({child, depth + 1});
    }
  }
  return deepest;
}

// Visits every node depth first with the cursor, as the agent's readers do (child search by name,
// sibling steps, parent steps), reading names, values and attributes on the way. The library's tree
// gives the names and tells where the cursor must arrive.
void Walk(oqcMarkupImpl& markup) {
  const TiXmlDocument* document = markup.GetDoc();
  const TiXmlNode* node = document->FirstChild();
  if (node == nullptr) return;
  FUZZ_CHECK(markup.FindFirstNode(node->ValueStr(), "", ""));
  for (int budget = 100000; budget > 0; --budget) {
    std::string text;
    oq::cmn::oqInt32 number = 0;
    oq::cmn::oqDouble real = 0;
    FUZZ_CHECK(markup.GetNodeName(text) == (node->ToElement() != nullptr));
    if (node->ToElement() != nullptr) FUZZ_CHECK(text == node->ValueStr());
    markup.GetNodeValue(text);
    markup.GetAttribText("name", text);
    markup.GetAttribInt("version", number);
    markup.GetAttribDouble("size", real);
    if (node->FirstChild() != nullptr) {
      FUZZ_CHECK(markup.FindChildNode(node->FirstChild()->ValueStr(), "", ""));
      node = node->FirstChild();
      continue;
    }
    for (;;) {
      if (node->NextSibling() != nullptr) {
        FUZZ_CHECK(markup.FindNextNode());
        node = node->NextSibling();
        break;
      }
      if (node->Parent() == document) return;
      FUZZ_CHECK(markup.FindParentNode());
      node = node->Parent();
    }
  }
}

// Whether a value may hold the characters "&#x": the library's printer writes those through as a
// character reference, so such a value is printed as another value (a known limit of the printer).
bool MayHoldLiteralReference(const std::string& text) {
  for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
    if (text.compare(at, 5, "&amp;") == 0) return true;
    size_t k = at + 1;
    if (k >= text.size() || text[k] != '#') continue;
    const bool hex = k + 1 < text.size() && text[k + 1] == 'x';
    k += hex ? 2 : 1;
    while (k < text.size() && text[k] == '0') ++k;
    if (text.compare(k, 3, hex ? "26;" : "38;") == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tvgtest::GuardedBuffer text(data, size, true);
  oqcMarkupImpl markup;
  if (!markup.LoadText(text.data(), text.size())) return 0;
  FUZZ_CHECK(ParsedDepth(markup.GetDoc()) <=
             oq::cmn::oqfMarkupNestingDepth(text.data(), text.size(), oqcMarkup::kMaxDepth));
  Walk(markup);

  // Edits, then the printed document is a document the cursor loads again.
  if (markup.GetDoc()->FirstChildElement() != nullptr &&
      markup.FindFirstNode(markup.GetDoc()->FirstChildElement()->ValueStr(), "", "")) {
    markup.InsertChildEnd("file_info");
    markup.SetAttribText("name", std::string(text.data(), text.size() < 16 ? text.size() : 16));
    markup.SetAttribInt("n", static_cast<int>(size));
    markup.FindParentNode();
    markup.RemoveChild("file_info", "", "");
  }
  std::string printed;
  if (markup.XmlGetString(printed) && !MayHoldLiteralReference(std::string(text.data(), text.size()))) {
    oqcMarkupImpl again;
    FUZZ_CHECK(again.LoadText(printed.c_str(), printed.size()));
  }
  return 0;
}
