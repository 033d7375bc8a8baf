// The XML reader as the driver uses it: exactly the operations the parameter and document
// readers need, over pugixml. Texts are the host's UTF-8 bytes with entity references decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
}  // namespace pugi

namespace kovra {

// Any failure of the reader: text that is not well-formed, a missing root, a bad integer.
class TXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TXmlNode {
 public:
  TXmlNode() = default;
  explicit TXmlNode(pugi::xml_node_struct* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }

  // An element's name; empty for text, CDATA and other nodes.
  std::string Name() const;

  // Direct children of every kind (elements, text, CDATA, comments), in document order.
  TXmlNode FirstChild() const;
  TXmlNode NextSibling() const;

  // The pieces of text and CDATA directly inside the element, joined with one blank;
  // CDATA pieces trimmed of white space.
  std::string Text() const;

  // The first direct child element with the name, or a null node.
  TXmlNode FindChild(std::string_view name) const;
  // The first direct child element "Parameter" whose attribute `attrName` equals `value`.
  TXmlNode FindParameter(std::string_view attrName, std::string_view value) const;

  bool HasAttribute(std::string_view name) const;
  std::string AttrText(std::string_view name, std::string_view def = {}) const;
  // Signed 32-bit; `def` when absent; throws TXmlError
  // `Bad integer attribute NAME value: "TEXT"` when present and not an integer (also empty).
  int32_t AttrInt(std::string_view name, int32_t def = 0) const;
  // The same without throwing: false, with that message in `failure`, when it is not one.
  bool TryAttrInt(std::string_view name, int32_t def, int32_t& value, std::string& failure) const;

 private:
  bool IsElement() const;

  pugi::xml_node_struct* node_ = nullptr;
};

class TXmlDocument {
 public:
  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  // Throws TXmlError with the reader's message when the text is not well-formed.
  void Load(const char* text);
  // The document element, or a null node.
  TXmlNode Root() const;
  // The document element; throws TXmlError "XML document has no root element" when none.
  TXmlNode NeedRoot() const;

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

// Parses a whole decimal text as a signed 32-bit integer (an optional sign, then digits).
bool ParseInt32(std::string_view text, int32_t& value);

}  // namespace kovra
