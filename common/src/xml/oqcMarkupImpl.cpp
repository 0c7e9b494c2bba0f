/*
 * Reads, searches, edits and writes an XML tree through TinyXML, with a cursor, m_current, that
 * marks the node the next call works from. Loading checks the bytes with oqfMarkupTextAdmissible
 * before the parser sees them and leaves the cursor empty. A find moves the cursor only when it
 * succeeds; the attribute calls go through CurrentElement and fail when the cursor is empty or on
 * a node that is not an element. The nodes belong to m_doc, so code that deletes one must not
 * leave the cursor pointing to it.
 */
#include "oqcMarkupImpl.h"

#include <fstream>
#include <iterator>

#include "oq/cmn/oqcMarkup.h"
#include "oqMarkupText.h"

namespace oq {
namespace cmn {

namespace {

// A node passes the filter when no attribute is named, or it is an element carrying the attribute
// with the wanted value (any value when the wanted value is empty).
bool PassesFilter(const TiXmlNode* node, const oqString& attribName, const oqString& attribValue) {
  if (attribName.empty()) return true;
  const TiXmlElement* element = node->ToElement();
  if (element == nullptr) return false;
  const char* value = element->Attribute(attribName.c_str());
  if (value == nullptr) return false;
  return attribValue.empty() || attribValue == value;
}

// Among first and its following siblings: the first node named name; then, from there, the first node
// (of any name or kind) that passes the filter.
TiXmlNode* FindAmong(TiXmlNode* first, const oqString& name, const oqString& attribName,
                     const oqString& attribValue) {
  // The name is compared with the node's value, which for a text or a comment is its content.
  // Among siblings a (no id), b (id 1) and a (id 1), a search for a with id 1 starts at the first
  // a and returns b.
  TiXmlNode* node = first;
  while (node != nullptr && node->ValueStr() != name) node = node->NextSibling();
  if (node == nullptr || attribName.empty()) return node;
  for (; node != nullptr; node = node->NextSibling()) {
    if (PassesFilter(node, attribName, attribValue)) return node;
  }
  return nullptr;
}

// Text put into the document must be text the loader admits again, or a saved document could not
// be read back: well-formed UTF-8 without the characters and references the loader refuses.
bool Printable(const oqString& text) { return oqfMarkupTextWellEncoded(text.data(), text.size()); }

}  // namespace

// Clear deletes the nodes, so m_current has to be dropped with them. The document's own value, the
// file name that XmlSaveFile writes to, survives.
void oqcMarkupImpl::Reset() {
  m_doc.Clear();
  m_current = nullptr;
}

bool oqcMarkupImpl::XmlLoadMemory(const oqString& text) {
  // Dropped before the empty check, so that a refused text does not leave an earlier document
  // looking loaded.
  m_loaded = false;
  Reset();
  if (text.empty()) return false;
  return LoadText(text.c_str(), text.size());
}

bool oqcMarkupImpl::LoadText(const char* text, size_t size) {
  m_loaded = false;
  Reset();
  // The parser stops at a NUL, not at size. As NUL bytes inside the text are refused here, both
  // ends are the same.
  if (!oqfMarkupTextAdmissible(text, size, oqcMarkup::kMaxDepth)) return false;
  // Only UTF-8 is admitted, so it is parsed as UTF-8 whatever its declaration names: character
  // references then become UTF-8 too, never single bytes of another encoding.
  m_doc.Parse(text, nullptr, TIXML_ENCODING_UTF8);
  // A text the parser rejects leaves no partial tree behind: every later find fails on it.
  if (m_doc.Error()) m_doc.Clear();
  m_loaded = true;
  return true;
}

bool oqcMarkupImpl::XmlLoadFile(const oqString& path) {
  m_loaded = false;
  Reset();
  if (path.empty()) return false;
  // The document takes the path as its file name whether or not the load succeeds, so a later
  // save never writes to the file of an earlier load.
  m_doc.SetValue(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!oqfMarkupTextAdmissible(content.data(), content.size(), oqcMarkup::kMaxDepth)) return false;
  // The bytes checked are the bytes parsed: the file is read once, its line ends made "\n" as the
  // library's own file loading does.
  size_t out = 0;
  // Compacts in place: out never passes i, so no byte is overwritten before it is read. The six
  // bytes a, CR, LF, b, CR, c become the five bytes a, LF, b, LF, c. CR is never part of a
  // multi-byte UTF-8 sequence, so the text stays well-formed.
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r') {
      content[out++] = '\n';
      if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
    } else {
      content[out++] = content[i];
    }
  }
  content.resize(out);
  m_doc.SetValue(path);
  m_doc.Parse(content.c_str(), nullptr, TIXML_ENCODING_UTF8);
  m_loaded = !m_doc.Error();
  if (!m_loaded) m_doc.Clear();
  return m_loaded;
}

bool oqcMarkupImpl::XmlSetFile(const oqString& path) {
  if (path.empty()) return false;
  Reset();
  m_doc.SetValue(path);
  return true;
}

bool oqcMarkupImpl::XmlSaveFile() {
  if (m_current == nullptr) return false;
  return m_doc.SaveFile();
}

bool oqcMarkupImpl::XmlGetString(oqString& text) {
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  m_doc.Accept(&printer);
  text = printer.Str();
  return !text.empty();
}

bool oqcMarkupImpl::XmlSaveString(const oqString& path, const oqString& text) {
  if (path.empty()) return false;
  if (!oqfMarkupTextAdmissible(text.data(), text.size(), oqcMarkup::kMaxDepth)) return false;
  // A separate document keeps m_doc and the current node untouched. What is written is the tree as
  // the library prints it, not the bytes of text.
  TiXmlDocument document(path);
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document.Error()) return false;
  document.SaveFile();
  return true;
}

bool oqcMarkupImpl::Cleanup(const oqString& text, oqString& result) {
  if (text.empty()) return false;
  const size_t last = text.rfind('>');
  if (last == oqString::npos) {
    result.clear();
    return false;
  }
  // last is an index, so the length that keeps the '>' is last + 1: with it at index 3, four
  // characters remain.
  result.assign(text, 0, last + 1);
  return true;
}

bool oqcMarkupImpl::FindFirstNode(const oqString& name, const oqString& attribName,
                                  const oqString& attribValue) {
  // Looks only at the top level of the document, never below it, and needs no current node.
  TiXmlNode* found = FindAmong(m_doc.FirstChild(), name, attribName, attribValue);
  if (found == nullptr) return false;
  m_current = found;
  return true;
}

bool oqcMarkupImpl::FindChildNode(const oqString& name, const oqString& attribName,
                                  const oqString& attribValue) {
  if (m_current == nullptr) return false;
  TiXmlNode* found = FindAmong(m_current->FirstChild(), name, attribName, attribValue);
  if (found == nullptr) return false;
  m_current = found;
  return true;
}

bool oqcMarkupImpl::FindCurrentNode(const oqString& name, const oqString& attribName,
                                    const oqString& attribValue) {
  if (m_current == nullptr || m_current->Parent() == nullptr) return false;
  // Starts at the parent's first child, not at the current node, so the search can move backwards
  // or return the current node itself.
  TiXmlNode* found = FindAmong(m_current->Parent()->FirstChild(), name, attribName, attribValue);
  if (found == nullptr) return false;
  m_current = found;
  return true;
}

bool oqcMarkupImpl::FindParentNode() {
  if (m_current == nullptr || m_current->Parent() == nullptr) return false;
  // From the root element this reaches the document itself, which is no element: attribute calls
  // then fail, while FindChildNode still works. The document has no parent, so one more step up
  // fails.
  m_current = m_current->Parent();
  return true;
}

bool oqcMarkupImpl::FindNextNode() {
  if (m_current == nullptr || m_current->NextSibling() == nullptr) return false;
  m_current = m_current->NextSibling();
  return true;
}

bool oqcMarkupImpl::FindPrevNode() {
  if (m_current == nullptr || m_current->PreviousSibling() == nullptr) return false;
  m_current = m_current->PreviousSibling();
  return true;
}

bool oqcMarkupImpl::GetAttribText(const oqString& name, oqString& value) {
  const TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  const char* text = element->Attribute(name.c_str());
  if (text == nullptr) return false;
  value = text;
  return true;
}

bool oqcMarkupImpl::GetAttribInt(const oqString& name, oqInt32& number) {
  const TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  int parsed = 0;
  const int rc = element->QueryIntAttribute(name.c_str(), &parsed);
  if (rc == TIXML_NO_ATTRIBUTE) return false;
  // A value such as "abc" gives TIXML_WRONG_TYPE: number stays as the caller set it and the call
  // still returns true.
  if (rc == TIXML_SUCCESS) number = parsed;
  return true;
}

bool oqcMarkupImpl::GetAttribDouble(const oqString& name, oqDouble& number) {
  const TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  double parsed = 0;
  const int rc = element->QueryDoubleAttribute(name.c_str(), &parsed);
  if (rc == TIXML_NO_ATTRIBUTE) return false;
  if (rc == TIXML_SUCCESS) number = parsed;
  return true;
}

bool oqcMarkupImpl::GetNodeName(oqString& name) {
  const TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  name = element->ValueStr();
  return true;
}

bool oqcMarkupImpl::GetNodeValue(oqString& value) {
  const TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  // GetText looks only at the first child: an element that is empty, or that starts with another
  // element or a comment, yields null.
  const char* text = element->GetText();
  if (text == nullptr) return false;
  value = text;
  return true;
}

bool oqcMarkupImpl::SetAttribText(const oqString& name, const oqString& value) {
  TiXmlElement* element = CurrentElement();
  if (element == nullptr || !Printable(name) || !Printable(value)) return false;
  element->SetAttribute(name, value);
  m_modified = true;
  return true;
}

bool oqcMarkupImpl::SetAttribInt(const oqString& name, oqInt32 number) {
  TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  element->SetAttribute(name, number);
  m_modified = true;
  return true;
}

bool oqcMarkupImpl::SetAttribDouble(const oqString& name, oqDouble number) {
  TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  element->SetDoubleAttribute(name.c_str(), number);
  m_modified = true;
  return true;
}

bool oqcMarkupImpl::RemoveAttribute(const oqString& name) {
  TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  element->RemoveAttribute(name);
  m_modified = true;
  return true;
}

bool oqcMarkupImpl::InsertChildEnd(const oqString& name) {
  TiXmlElement* element = CurrentElement();
  if (element == nullptr || !Printable(name)) return false;
  // The library inserts a copy, so the temporary may go; the cursor moves to that copy. Inserting
  // a and then b therefore puts b inside a, and a FindParentNode in between makes them siblings.
  TiXmlNode* inserted = element->InsertEndChild(TiXmlElement(name));
  if (inserted == nullptr) return false;
  m_current = inserted;
  m_modified = true;
  return true;
}

// Appends to the current element's children; it does not add a sibling after the current node.
bool oqcMarkupImpl::InsertChildAfter(const oqString& name) { return InsertChildEnd(name); }

bool oqcMarkupImpl::InsertChildBefore(const oqString& name) {
  if (m_current == nullptr || m_current->Parent() == nullptr || !Printable(name)) return false;
  // The new element becomes a sibling, so the current node may be of another kind, such as a text.
  // As the cursor moves to it, inserting b and then a before c gives the order a, b, c.
  TiXmlNode* inserted = m_current->Parent()->InsertBeforeChild(m_current, TiXmlElement(name));
  if (inserted == nullptr) return false;
  m_current = inserted;
  m_modified = true;
  return true;
}

bool oqcMarkupImpl::RemoveChild(const oqString& name, const oqString& attribName, const oqString& attribValue) {
  TiXmlElement* element = CurrentElement();
  if (element == nullptr) return false;
  TiXmlNode* child = FindAmong(element->FirstChild(), name, attribName, attribValue);
  if (child == nullptr || child->ToElement() == nullptr) return false;
  if (!element->RemoveChild(child)) return false;
  m_modified = true;
  return true;
}

bool oqcMarkupImpl::RemoveCurrentNode() {
  if (m_current == nullptr || m_current->Parent() == nullptr) return false;
  TiXmlNode* removed = m_current;
  // The cursor goes to the parent before the delete, or it would point to freed memory.
  m_current = removed->Parent();
  return m_current->RemoveChild(removed);
}

bool oqcMarkupImpl::SetText(const oqString& value, bool cdata) {
  if (m_current == nullptr || !Printable(value)) return false;
  TiXmlNode* first = m_current->FirstChild();
  if (first != nullptr) {
    // Only the first child counts: a text there is replaced and later children stay, while another
    // kind of node makes the call fail.
    TiXmlText* text = first->ToText();
    if (text == nullptr) return false;
    text->SetValue(value);
    // The flag is only ever switched on here: SetNodeValue on a CDATA section leaves it CDATA.
    if (cdata) text->SetCDATA(true);
    return true;
  }
  if (m_current->ToElement() == nullptr) return false;
  TiXmlText text(value);
  text.SetCDATA(cdata);
  return m_current->InsertEndChild(text) != nullptr;
}

bool oqcMarkupImpl::SetNodeValue(const oqString& value) { return SetText(value, false); }
bool oqcMarkupImpl::SetNodeCDATA(const oqString& value) { return SetText(value, true); }

}  // namespace cmn
}  // namespace oq
