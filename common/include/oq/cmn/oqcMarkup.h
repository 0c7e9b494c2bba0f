// XML reader and editor: one document held in memory and one cursor (the current node).
// Every query and edit works on or relative to the current node; the find operations move it.
// Failures are false results; nothing throws or logs. Not copyable.
#pragma once

#include "oq/cmn/oqTypes.h"

class TiXmlDocument;

namespace oq {
namespace cmn {

class oqcMarkupImpl;

class oqcMarkup {
 public:
  oqcMarkup();
  virtual ~oqcMarkup();
  oqcMarkup(const oqcMarkup&) = delete;
  oqcMarkup& operator=(const oqcMarkup&) = delete;

  // Loading and saving. A load replaces the document and forgets the current node. Texts whose elements
  // nest deeper than kMaxDepth are refused (false, nothing loaded).
  static constexpr int kMaxDepth = 256;
  bool XmlLoadMemory(const oqString& text);  // true also for text that is not well-formed
  bool XmlLoadFile(const oqString& path);    // the parser's success flag
  bool XmlSetFile(const oqString& path);     // empties the document, names its file
  bool XmlSaveFile();                        // false without a current node
  bool XmlGetString(oqString& text);         // four-space indentation, "\n" line ends
  bool XmlSaveString(const oqString& path, const oqString& text);  // independent of the held document
  bool Cleanup(const oqString& text, oqString& result);  // text up to and including its last '>'
  bool IsXmlLoad() const;
  bool IsXmlNode() const;
  bool IsXmlModified() const;
  TiXmlDocument* GetDoc();  // owned by this object

  // Moving the cursor: on false the current node is unchanged. An empty attribName means no filter;
  // an empty attribValue accepts any value of a present attribute.
  bool FindFirstNode(const oqString& name, const oqString& attribName = "", const oqString& attribValue = "");
  bool FindChildNode(const oqString& name, const oqString& attribName = "", const oqString& attribValue = "");
  bool FindCurrentNode(const oqString& name, const oqString& attribName = "", const oqString& attribValue = "");
  bool FindParentNode();
  bool FindNextNode();
  bool FindPrevNode();

  // Reading the current node: on false the output is unchanged.
  bool GetAttribText(const oqString& name, oqString& value);
  bool GetAttribInt(const oqString& name, oqInt32& number);      // true when the attribute exists
  bool GetAttribDouble(const oqString& name, oqDouble& number);  // true when the attribute exists
  bool GetNodeName(oqString& name);
  bool GetNodeValue(oqString& value);  // the element's first child, when that is text

  // Editing. Names and texts must be text the loader admits (well-formed UTF-8, none of the
  // characters it refuses): anything else is refused (false) so that a saved document always loads.
  bool SetAttribText(const oqString& name, const oqString& value);
  bool SetAttribInt(const oqString& name, oqInt32 number);
  bool SetAttribDouble(const oqString& name, oqDouble number);
  bool RemoveAttribute(const oqString& name);
  bool InsertChildEnd(const oqString& name);    // new last child of the current element; becomes current
  bool InsertChildAfter(const oqString& name);  // same as InsertChildEnd
  bool InsertChildBefore(const oqString& name); // new previous sibling of the current node; becomes current
  bool RemoveChild(const oqString& name, const oqString& attribName = "", const oqString& attribValue = "");
  bool RemoveCurrentNode();  // the parent becomes current
  bool SetNodeValue(const oqString& value);
  bool SetNodeCDATA(const oqString& value);

 private:
  oqcMarkupImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
