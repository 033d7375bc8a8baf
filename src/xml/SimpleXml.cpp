/*
 * Loads XML text through pugixml and gives read access to the resulting tree. TXmlDocument owns
 * the tree, while a TXmlNode is a bare pointer into it, so nodes must not be used after the
 * document is destroyed or loaded again. Lookups that find nothing give a null node, which can be
 * queried further and answers with null nodes, empty text or defaults. Malformed text, a missing
 * root in NeedRoot and a bad integer in AttrInt surface as TXmlError.
 */
#include "xml/SimpleXml.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "common/Numbers.h"

namespace kovra {

namespace {

// pugi::xml_node is itself just a handle around this pointer, so wrapping copies no part of the
// tree and lets the header get by with forward declarations.
pugi::xml_node Wrap(pugi::xml_node_struct* n) {
  return pugi::xml_node(n);
}

bool IsBlank(char c) {
  // The cast keeps UTF-8 bytes from 0x80 up from turning negative where char is signed and so
  // passing as blanks.
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string TrimBlanks(const char* text) {
  std::string_view s(text);
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

bool ParseInt32(std::string_view text, int32_t& value) {
  const auto v = common::ParseInteger(text, INT32_MIN, INT32_MAX);
  // On failure `value` stays as the caller set it; TryAttrInt relies on this.
  if (v) value = static_cast<int32_t>(*v);
  return v.has_value();
}

bool TXmlNode::IsElement() const {
  return node_ && Wrap(node_).type() == pugi::node_element;
}

std::string TXmlNode::Name() const {
  if (!IsElement()) return {};
  return Wrap(node_).name();
}

TXmlNode TXmlNode::FirstChild() const {
  return TXmlNode(Wrap(node_).first_child().internal_object());
}

TXmlNode TXmlNode::NextSibling() const {
  return TXmlNode(Wrap(node_).next_sibling().internal_object());
}

std::string TXmlNode::Text() const {
  std::string out;
  bool first = true;
  for (pugi::xml_node c = Wrap(node_).first_child(); c; c = c.next_sibling()) {
    std::string piece;
    if (c.type() == pugi::node_pcdata) {
      piece = c.value();
      // White space alone is no piece of text.
      bool blank = true;
      for (char ch : piece) blank = blank && IsBlank(ch);
      if (blank) continue;
    } else if (c.type() == pugi::node_cdata) {
      piece = TrimBlanks(c.value());
    } else {
      continue;
    }
    // Tested by flag, not by `out` being empty: a CDATA piece trimmed to nothing still counts, so
    // the piece after it gets a blank in front. Text "a" followed by CDATA " b " gives "a b".
    if (!first) out += ' ';
    out += piece;
    first = false;
  }
  return out;
}

TXmlNode TXmlNode::FindChild(std::string_view name) const {
  if (!node_) return {};
  for (pugi::xml_node c = Wrap(node_).first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && name == c.name()) return TXmlNode(c.internal_object());
  }
  return {};
}

TXmlNode TXmlNode::FindParameter(std::string_view attrName, std::string_view value) const {
  if (!node_) return {};
  for (pugi::xml_node c = Wrap(node_).first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || std::strcmp(c.name(), "Parameter") != 0) continue;
    // pugixml wants a terminated string, which a string_view does not guarantee, hence the copy.
    pugi::xml_attribute a = c.attribute(std::string(attrName).c_str());
    if (a && value == a.value()) return TXmlNode(c.internal_object());
  }
  return {};
}

bool TXmlNode::HasAttribute(std::string_view name) const {
  return node_ && Wrap(node_).attribute(std::string(name).c_str());
}

std::string TXmlNode::AttrText(std::string_view name, std::string_view def) const {
  if (!node_) return std::string(def);
  pugi::xml_attribute a = Wrap(node_).attribute(std::string(name).c_str());
  // Only a missing attribute takes the default; one present but empty returns an empty string.
  if (!a) return std::string(def);
  return a.value();
}

bool TXmlNode::TryAttrInt(std::string_view name, int32_t def, int32_t& value,
                          std::string& failure) const {
  value = def;
  if (!node_) return true;
  pugi::xml_attribute a = Wrap(node_).attribute(std::string(name).c_str());
  if (!a) return true;
  // A malformed attribute thus leaves 0 in `value`, not `def`.
  value = 0;
  if (ParseInt32(a.value(), value)) return true;
  failure = "Bad integer attribute " + std::string(name) + " value: \"" + a.value() + "\"";
  return false;
}

int32_t TXmlNode::AttrInt(std::string_view name, int32_t def) const {
  int32_t value = 0;
  std::string failure;
  if (!TryAttrInt(name, def, value, failure)) throw TXmlError(failure);
  return value;
}

TXmlDocument::TXmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
// Defined here because unique_ptr needs the complete pugi::xml_document to delete it.
TXmlDocument::~TXmlDocument() = default;

void TXmlDocument::Load(const char* text) {
  // Entities decoded, CDATA kept, line ends and attribute white space left as the host sent them.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_comments;
  // A null `text` is parsed as an empty one, which pugixml rejects for lack of a document element,
  // so it throws too.
  pugi::xml_parse_result r = doc_->load_string(text ? text : "", options);
  if (!r) {
    throw TXmlError(std::string("XML parse error: ") + r.description() + " at offset " +
                    std::to_string(r.offset));
  }
}

TXmlNode TXmlDocument::Root() const {
  return TXmlNode(doc_->document_element().internal_object());
}

TXmlNode TXmlDocument::NeedRoot() const {
  TXmlNode root = Root();
  if (!root) throw TXmlError("XML document has no root element");
  return root;
}

}  // namespace kovra
