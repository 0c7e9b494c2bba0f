/*
 * Passes each call on oqcMarkup unchanged to the method of the same name on one oqcMarkupImpl,
 * which the object creates in its constructor and releases in its destructor. The document tree,
 * the current node and the flags live there, so calls depend on those made before them: a load
 * fills the tree and clears the current node, a find picks one, and the attribute, value and edit
 * calls then work from it.
 */
#include "oq/cmn/oqcMarkup.h"

#include "oqcMarkupImpl.h"

namespace oq {
namespace cmn {

// The methods below use m_pImpl without a null check, so it must stay valid for the object's whole
// life.
oqcMarkup::oqcMarkup() : m_pImpl(new oqcMarkupImpl) {}
oqcMarkup::~oqcMarkup() { oqfSafeDelete(m_pImpl); }

bool oqcMarkup::XmlLoadMemory(const oqString& text) { return m_pImpl->XmlLoadMemory(text); }
bool oqcMarkup::XmlLoadFile(const oqString& path) { return m_pImpl->XmlLoadFile(path); }
bool oqcMarkup::XmlSetFile(const oqString& path) { return m_pImpl->XmlSetFile(path); }
// Needs a current node, so it fails after a load until a find has succeeded.
bool oqcMarkup::XmlSaveFile() { return m_pImpl->XmlSaveFile(); }
bool oqcMarkup::XmlGetString(oqString& text) { return m_pImpl->XmlGetString(text); }
bool oqcMarkup::XmlSaveString(const oqString& path, const oqString& text) {
  return m_pImpl->XmlSaveString(path, text);
}
// Works on its two arguments alone and leaves the document and the current node as they were.
bool oqcMarkup::Cleanup(const oqString& text, oqString& result) { return m_pImpl->Cleanup(text, result); }
bool oqcMarkup::IsXmlLoad() const { return m_pImpl->IsXmlLoad(); }
bool oqcMarkup::IsXmlNode() const { return m_pImpl->IsXmlNode(); }
bool oqcMarkup::IsXmlModified() const { return m_pImpl->IsXmlModified(); }
// The pointer leads to a member of the implementation object, so it is valid no longer than this
// oqcMarkup and must not be deleted.
TiXmlDocument* oqcMarkup::GetDoc() { return m_pImpl->GetDoc(); }
bool oqcMarkup::FindFirstNode(const oqString& name, const oqString& attribName, const oqString& attribValue) {
  return m_pImpl->FindFirstNode(name, attribName, attribValue);
}
bool oqcMarkup::FindChildNode(const oqString& name, const oqString& attribName, const oqString& attribValue) {
  return m_pImpl->FindChildNode(name, attribName, attribValue);
}
bool oqcMarkup::FindCurrentNode(const oqString& name, const oqString& attribName, const oqString& attribValue) {
  return m_pImpl->FindCurrentNode(name, attribName, attribValue);
}
bool oqcMarkup::FindParentNode() { return m_pImpl->FindParentNode(); }
bool oqcMarkup::FindNextNode() { return m_pImpl->FindNextNode(); }
bool oqcMarkup::FindPrevNode() { return m_pImpl->FindPrevNode(); }
bool oqcMarkup::GetAttribText(const oqString& name, oqString& value) { return m_pImpl->GetAttribText(name, value); }
// True means that the attribute exists. When its text does not parse as a number, number keeps the
// caller's value, so set a default before the call.
bool oqcMarkup::GetAttribInt(const oqString& name, oqInt32& number) { return m_pImpl->GetAttribInt(name, number); }
bool oqcMarkup::GetAttribDouble(const oqString& name, oqDouble& number) {
  return m_pImpl->GetAttribDouble(name, number);
}
bool oqcMarkup::GetNodeName(oqString& name) { return m_pImpl->GetNodeName(name); }
bool oqcMarkup::GetNodeValue(oqString& value) { return m_pImpl->GetNodeValue(value); }
bool oqcMarkup::SetAttribText(const oqString& name, const oqString& value) {
  return m_pImpl->SetAttribText(name, value);
}
bool oqcMarkup::SetAttribInt(const oqString& name, oqInt32 number) { return m_pImpl->SetAttribInt(name, number); }
bool oqcMarkup::SetAttribDouble(const oqString& name, oqDouble number) {
  return m_pImpl->SetAttribDouble(name, number);
}
bool oqcMarkup::RemoveAttribute(const oqString& name) { return m_pImpl->RemoveAttribute(name); }
bool oqcMarkup::InsertChildEnd(const oqString& name) { return m_pImpl->InsertChildEnd(name); }
bool oqcMarkup::InsertChildAfter(const oqString& name) { return m_pImpl->InsertChildAfter(name); }
bool oqcMarkup::InsertChildBefore(const oqString& name) { return m_pImpl->InsertChildBefore(name); }
bool oqcMarkup::RemoveChild(const oqString& name, const oqString& attribName, const oqString& attribValue) {
  return m_pImpl->RemoveChild(name, attribName, attribValue);
}
bool oqcMarkup::RemoveCurrentNode() { return m_pImpl->RemoveCurrentNode(); }
bool oqcMarkup::SetNodeValue(const oqString& value) { return m_pImpl->SetNodeValue(value); }
bool oqcMarkup::SetNodeCDATA(const oqString& value) { return m_pImpl->SetNodeCDATA(value); }

}  // namespace cmn
}  // namespace oq
