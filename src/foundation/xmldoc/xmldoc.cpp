#include "foundation/xmldoc/xmldoc.h"

#include <pugixml.hpp>

#include "platform/transcode.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::xmldoc {

namespace {

// The byte pattern a document starts with when no byte-order mark says more.
enum class Width { Bytes, Utf16LE, Utf16BE };

Width Sniff(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("<\0?\0", 4)) return Width::Utf16LE;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\0<\0?", 4)) return Width::Utf16BE;
  return Width::Bytes;
}

// The label in `<?xml ... encoding="label" ...?>`, or empty when there is no
// declaration or it names none.
std::string DeclaredLabel(std::string_view text) {
  if (text.substr(0, 5) != "<?xml") return "";
  const size_t end = text.find("?>");
  std::string_view declaration = text.substr(0, end == std::string_view::npos ? text.size() : end);
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return "";
  at += 8;
  while (at < declaration.size() && (declaration[at] == ' ' || declaration[at] == '\t' || declaration[at] == '\r' ||
                                     declaration[at] == '\n' || declaration[at] == '=')) {
    ++at;
  }
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return "";
  const char quote = declaration[at];
  const size_t close = declaration.find(quote, at + 1);
  if (close == std::string_view::npos) return "";
  return std::string(declaration.substr(at + 1, close - at - 1));
}

support::Result<std::string> FromUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return support::New("UTF-16 text has an odd number of bytes");
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00) {
      if (i + 3 >= bytes.size()) return support::New("UTF-16 text ends inside a surrogate pair");
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low >= 0xE000) return support::New("UTF-16 text has an unpaired surrogate");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (code >= 0xDC00 && code < 0xE000) {
      return support::New("UTF-16 text has an unpaired surrogate");
    }
    support::AppendUtf8(out, code);
  }
  return out;
}

// x-user-defined maps the upper half of the bytes into a private-use block.
std::string FromUserDefined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    support::AppendUtf8(out, byte < 0x80 ? byte : 0xF780 + byte - 0x80);
  }
  return out;
}

constexpr unsigned kReadOptions = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_doctype;

support::error Parse(pugi::xml_document& doc, std::string_view utf8, unsigned options = kReadOptions) {
  pugi::xml_parse_result parsed = doc.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return support::Errorf("XML syntax error at offset %d: %s", static_cast<int64_t>(parsed.offset),
                           parsed.description());
  }
  int depth = 0;
  pugi::xml_node node = doc.first_child();
  while (node) {
    if (node.first_child()) {
      node = node.first_child();
      if (++depth > kMaxDepth) return support::Errorf("XML elements nested deeper than %d levels", kMaxDepth);
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == doc) return nullptr;
    }
    if (node) node = node.next_sibling();
  }
  return nullptr;
}

}  // namespace

support::Result<std::string> ToUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return FromUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return FromUtf16(bytes.substr(2), true);
  switch (Sniff(bytes)) {
    case Width::Utf16LE: return FromUtf16(bytes, false);
    case Width::Utf16BE: return FromUtf16(bytes, true);
    case Width::Bytes: break;
  }
  const std::string label = DeclaredLabel(bytes);
  if (label.empty()) return std::string(bytes);
  const std::string_view encoding = EncodingForLabel(label);
  if (encoding.empty()) return support::Errorf("unsupported encoding label %q", label);
  // A document that reads as bytes cannot really be UTF-16 whatever it says.
  if (encoding == "UTF-8" || encoding == "UTF-16LE" || encoding == "UTF-16BE") return std::string(bytes);
  if (encoding == "x-user-defined") return FromUserDefined(bytes);
  if (encoding == "replacement") return support::Errorf("encoding label %q has no decoder", label);
  return platform::TranscodeToUtf8(bytes, encoding);
}

support::error Load(pugi::xml_document& doc, std::string_view bytes) {
  QVX_TRY_ASSIGN(std::string utf8, ToUtf8(bytes));
  return Parse(doc, utf8);
}

support::error LoadUtf8(pugi::xml_document& doc, std::string_view bytes) {
  return Parse(doc, bytes);
}

support::error LoadForEdit(pugi::xml_document& doc, std::string_view bytes) {
  QVX_TRY_ASSIGN(std::string utf8, ToUtf8(bytes));
  const unsigned options = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_doctype & ~pugi::parse_eol;
  QVX_TRY(Parse(doc, utf8, options));
  // Written back as UTF-8, the document must say so.
  pugi::xml_node declaration = doc.first_child();
  if (declaration.type() == pugi::node_declaration) {
    if (pugi::xml_attribute encoding = declaration.attribute("encoding")) encoding.set_value("UTF-8");
  }
  return nullptr;
}

std::string TextOf(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string_view LocalName(const pugi::xml_node& element) {
  std::string_view name = element.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string ChildText(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == name) return TextOf(child);
  }
  return "";
}

}  // namespace quorvex::xmldoc
