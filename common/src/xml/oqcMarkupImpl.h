/*
 * Keeps one TinyXML document together with a current node and answers load, find, read, edit and
 * save calls on that pair. The finds move m_current, the reads and edits work from it, and a load
 * or XmlSetFile sets it back to null.
 */
#pragma once

#include <tinyxml.h>

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcMarkupImpl {
 public:
  oqcMarkupImpl() = default;
  virtual ~oqcMarkupImpl() = default;

  bool XmlLoadMemory(const oqString& text);
  bool XmlLoadFile(const oqString& path);
  bool XmlSetFile(const oqString& path);
  bool XmlSaveFile();
  bool XmlGetString(oqString& text);
  bool XmlSaveString(const oqString& path, const oqString& text);
  bool Cleanup(const oqString& text, oqString& result);
  bool IsXmlLoad() const { return m_loaded; }
  bool IsXmlNode() const { return m_current != nullptr; }
  bool IsXmlModified() const { return m_modified; }
  // Callers must not delete the current node through this pointer, since m_current would keep the
  // old address.
  TiXmlDocument* GetDoc() { return &m_doc; }

  // A find that fails leaves the current node where it was. An empty attribName turns the
  // attribute filter off.
  bool FindFirstNode(const oqString& name, const oqString& attribName, const oqString& attribValue);
  bool FindChildNode(const oqString& name, const oqString& attribName, const oqString& attribValue);
  bool FindCurrentNode(const oqString& name, const oqString& attribName, const oqString& attribValue);
  bool FindParentNode();
  bool FindNextNode();
  bool FindPrevNode();

  // When a getter returns false, its output argument is unchanged.
  bool GetAttribText(const oqString& name, oqString& value);
  bool GetAttribInt(const oqString& name, oqInt32& number);
  bool GetAttribDouble(const oqString& name, oqDouble& number);
  bool GetNodeName(oqString& name);
  bool GetNodeValue(oqString& value);

  bool SetAttribText(const oqString& name, const oqString& value);
  bool SetAttribInt(const oqString& name, oqInt32 number);
  bool SetAttribDouble(const oqString& name, oqDouble number);
  bool RemoveAttribute(const oqString& name);
  bool InsertChildEnd(const oqString& name);
  bool InsertChildAfter(const oqString& name);
  bool InsertChildBefore(const oqString& name);
  bool RemoveChild(const oqString& name, const oqString& attribName, const oqString& attribValue);
  bool RemoveCurrentNode();
  bool SetNodeValue(const oqString& value);
  bool SetNodeCDATA(const oqString& value);

  // XmlLoadMemory over size bytes at text that are followed by a NUL: the parser reads nothing else.
  bool LoadText(const char* text, size_t size);

 private:
  // Null without a current node, and also on a node that is no element, such as a text, a comment
  // or the document.
  TiXmlElement* CurrentElement() const { return m_current ? m_current->ToElement() : nullptr; }
  void Reset();
  bool SetText(const oqString& value, bool cdata);

  TiXmlDocument m_doc;
  // Points into the tree of m_doc and owns nothing.
  TiXmlNode* m_current = nullptr;
  bool m_modified = false;
  // After XmlLoadMemory this says that the text was admitted, even if the parser then rejected it;
  // after XmlLoadFile it also takes a parse without error.
  bool m_loaded = false;
};

}  // namespace cmn
}  // namespace oq
