/*
 * Builds a tree of XmlElement objects from the events expat raises while it parses a text. OnStart
 * adds an element under the innermost open one, OnText fills it and OnEnd closes it. The Builder
 * passed as user data carries the tree and the stack of open elements between these calls.
 */
#include "tvgpubXml.h"

#include <expat.h>

namespace tvgpub {

bool XmlElement::Attribute(const std::string& key, std::string& value) const {
  for (const auto& attribute : attributes) {
    if (attribute.first == key) {
      value = attribute.second;
      return true;
    }
  }
  return false;
}

namespace {

struct Builder {
  XML_Parser parser = nullptr;
  std::unique_ptr<XmlElement> root;
  // Borrowed pointers, outermost first; root owns the elements. They stay valid when a children
  // vector grows, because just the unique_ptr moves.
  std::vector<XmlElement*> open;
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Builder& builder = *static_cast<Builder*>(data);
  auto element = std::make_unique<XmlElement>();
  element->name = name;
  element->line = XML_GetCurrentLineNumber(builder.parser);
  // expat counts columns from 0.
  element->column = XML_GetCurrentColumnNumber(builder.parser) + 1;
  for (size_t i = 0; attributes[i] != nullptr; i += 2) element->attributes.emplace_back(attributes[i], attributes[i + 1]);
  XmlElement* raw = element.get();
  if (builder.open.empty()) {
    builder.root = std::move(element);
  } else {
    builder.open.back()->children.push_back(std::move(element));
  }
  builder.open.push_back(raw);
}

void OnEnd(void* data, const XML_Char*) { static_cast<Builder*>(data)->open.pop_back(); }

// expat may deliver one run of text in pieces, so they are appended. Text before and after a child
// element ends up joined in the parent.
void OnText(void* data, const XML_Char* text, int length) {
  Builder& builder = *static_cast<Builder*>(data);
  if (!builder.open.empty()) builder.open.back()->text.append(text, static_cast<size_t>(length));
}

}  // namespace

bool ParseXml(const std::string& text, std::unique_ptr<XmlElement>& root, std::string& error) {
  Builder builder;
  builder.parser = XML_ParserCreate("UTF-8");
  if (builder.parser == nullptr) {
    error = "0:0: out of memory";
    return false;
  }
  XML_SetUserData(builder.parser, &builder);
  XML_SetElementHandler(builder.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(builder.parser, OnText);
  // The final 1 marks this as the whole input, so an element left open is an error.
  const bool ok = XML_Parse(builder.parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!ok) {
    // Position and reason are read from the parser, so this has to come before XML_ParserFree.
    error = std::to_string(XML_GetCurrentLineNumber(builder.parser)) + ":" +
            std::to_string(XML_GetCurrentColumnNumber(builder.parser) + 1) + ": " +
            XML_ErrorString(XML_GetErrorCode(builder.parser));
    root.reset();
  } else {
    root = std::move(builder.root);
  }
  XML_ParserFree(builder.parser);
  return ok;
}

}  // namespace tvgpub
