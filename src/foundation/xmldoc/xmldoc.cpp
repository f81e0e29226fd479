/*
 * Turns XML bytes in a declared or detected encoding into a pugixml tree and writes edited trees
 * back, with small helpers for escaping and for reading element text. Bytes pass first through
 * ToUtf8, which looks in turn at a byte-order mark, at the UTF-16 pattern of "<?", and at the
 * declaration's encoding label; Parse then loads the UTF-8 text and refuses trees nested deeper
 * than kMaxDepth. LoadForEdit and SaveEdited work as a pair: the tree is read with escapes and
 * white space left raw, so SaveEdited prints it without escaping and the values come out as they
 * were written.
 */
#include "foundation/xmldoc/xmldoc.h"

#include <pugixml.hpp>

#include <cctype>
#include <sstream>
#include <utility>

#include "platform/transcode.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::xmldoc {

namespace {

// The byte pattern a document starts with when no byte-order mark says more.
enum class Width { Bytes, Utf16LE, Utf16BE };

// A document without a byte-order mark that starts with "<?" as 16-bit units shows its byte order
// by where the zero bytes fall; anything else is treated as a byte encoding.
Width Sniff(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("<\0?\0", 4)) return Width::Utf16LE;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\0<\0?", 4)) return Width::Utf16BE;
  return Width::Bytes;
}

// The four characters XML counts as white space.
bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The label in `<?xml ... encoding="label" ...?>`, or empty when there is no
// declaration or it names none. Only an attribute named "encoding" counts, not
// one whose name ends so: the tree read for edit says UTF-8 in that attribute
// alone, and a copy must not be decoded a second time by another's label.
std::string DeclaredLabel(std::string_view text) {
  if (text.substr(0, 5) != "<?xml") return "";
  const size_t end = text.find("?>");
  std::string_view declaration = text.substr(0, end == std::string_view::npos ? text.size() : end);
  // Every declaration starts with "<?xml", so a match always has a byte before it and at - 1 stays
  // in range.
  size_t at = declaration.find("encoding");
  while (at != std::string_view::npos && !IsXmlSpace(declaration[at - 1])) at = declaration.find("encoding", at + 1);
  if (at == std::string_view::npos) return "";
  // Skips the 8 letters of "encoding", then any spaces and the "=" before the quote.
  at += 8;
  while (at < declaration.size() && (IsXmlSpace(declaration[at]) || declaration[at] == '=')) {
    ++at;
  }
  // Example: encoding='latin1' gives "latin1"; a label without quotes gives "", as if none were
  // declared.
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return "";
  const char quote = declaration[at];
  const size_t close = declaration.find(quote, at + 1);
  if (close == std::string_view::npos) return "";
  return std::string(declaration.substr(at + 1, close - at - 1));
}

// Input here has no byte-order mark; the caller strips it. Bad input fails the whole call rather
// than being replaced.
support::Result<std::string> FromUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return support::New("UTF-16 text has an odd number of bytes");
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // The byte order decides which byte is the high one of each 16-bit unit.
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00) {
      // A high surrogate needs a full second unit after it; fewer than four bytes left means the
      // pair is cut off.
      if (i + 3 >= bytes.size()) return support::New("UTF-16 text ends inside a surrogate pair");
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low >= 0xE000) return support::New("UTF-16 text has an unpaired surrogate");
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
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
    // Example: byte 0x41 stays 'A'; 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
    support::AppendUtf8(out, byte < 0x80 ? byte : 0xF780 + byte - 0x80);
  }
  return out;
}

// Keeps white-space-only text nodes and adds no document-type node to the tree.
constexpr unsigned kReadOptions = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_doctype;

// Input must already be UTF-8; the encoding is forced, not detected.
support::error Parse(pugi::xml_document& doc, std::string_view utf8, unsigned options = kReadOptions) {
  pugi::xml_parse_result parsed = doc.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return support::Errorf("XML syntax error at offset %d: %s", static_cast<int64_t>(parsed.offset),
                           parsed.description());
  }
  // Depth-first walk without recursion, so a deeply nested document cannot exhaust the stack while
  // being checked.
  int depth = 0;
  pugi::xml_node node = doc.first_child();
  while (node) {
    if (node.first_child()) {
      node = node.first_child();
      // Depth grows on each step down into a child; the root element's children are depth 1.
      if (++depth > kMaxDepth) return support::Errorf("XML elements nested deeper than %d levels", kMaxDepth);
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      // Climbing back up to the document node means every node has been visited.
      if (node == doc) return nullptr;
    }
    if (node) node = node.next_sibling();
  }
  return nullptr;
}

}  // namespace

support::Result<std::string> ToUtf8(std::string_view bytes) {
  // A UTF-8 byte-order mark is dropped and the rest used as it is, whatever the declaration says.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return FromUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return FromUtf16(bytes.substr(2), true);
  // With no mark, the zero-byte pattern decides before any label is read.
  switch (Sniff(bytes)) {
    case Width::Utf16LE: return FromUtf16(bytes, false);
    case Width::Utf16BE: return FromUtf16(bytes, true);
    case Width::Bytes: break;
  }
  const std::string label = DeclaredLabel(bytes);
  // No label means the bytes are taken as UTF-8.
  if (label.empty()) return std::string(bytes);
  const std::string_view encoding = EncodingForLabel(label);
  if (encoding.empty()) return support::Errorf("unsupported encoding label %q", label);
  // A document that reads as bytes cannot really be UTF-16 whatever it says.
  if (encoding == "UTF-8" || encoding == "UTF-16LE" || encoding == "UTF-16BE") return std::string(bytes);
  // x-user-defined and replacement are handled here; every other label goes to the platform
  // transcoder.
  if (encoding == "x-user-defined") return FromUserDefined(bytes);
  if (encoding == "replacement") return support::Errorf("encoding label %q has no decoder", label);
  return platform::TranscodeToUtf8(bytes, encoding);
}

support::error Load(pugi::xml_document& doc, std::string_view bytes) {
  QVX_TRY_ASSIGN(std::string utf8, ToUtf8(bytes));
  return Parse(doc, utf8);
}

// No encoding detection: the bytes are parsed as UTF-8 as they are.
support::error LoadUtf8(pugi::xml_document& doc, std::string_view bytes) {
  return Parse(doc, bytes);
}

support::error LoadForEdit(pugi::xml_document& doc, std::string_view bytes) {
  QVX_TRY_ASSIGN(std::string utf8, ToUtf8(bytes));
  // No escapes decoded and no attribute white space converted, so that each
  // value is written back exactly; the document type is kept as text only.
  const unsigned options = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_escapes &
                           ~pugi::parse_wconv_attribute & ~pugi::parse_eol;
  // The depth limit holds for edited documents too.
  QVX_TRY(Parse(doc, utf8, options));
  // Values are written back between double quotes: one that was quoted with
  // apostrophes may hold a double quote, which then needs its reference.
  for (pugi::xml_node node = doc.first_child(); node;) {
    // Values here are raw text, since escapes are not decoded, so the reference added below is
    // written out as it stands.
    for (pugi::xml_attribute attribute : node.attributes()) {
      std::string_view value = attribute.value();
      if (value.find('"') == std::string_view::npos) continue;
      attribute.set_value(support::ReplaceAll(std::string(value), "\"", "&quot;").c_str());
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  // Written back as UTF-8, the document must say so.
  pugi::xml_node declaration = doc.first_child();
  // Only an existing encoding attribute of a leading declaration is changed; none is added when
  // absent.
  if (declaration.type() == pugi::node_declaration) {
    if (pugi::xml_attribute encoding = declaration.attribute("encoding")) encoding.set_value("UTF-8");
  }
  return nullptr;
}

std::string SaveEdited(const pugi::xml_document& doc, std::string_view original) {
  // The parser keeps no white space between the nodes outside the root
  // element: each goes on a line of its own.
  const std::string eol = original.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::ostringstream out;
  bool first = true;
  for (const pugi::xml_node& node : doc.children()) {
    if (!first) out << eol;
    first = false;
    // Raw format adds no indentation; no escaping, since the values already hold their references.
    node.print(out, "", pugi::format_raw | pugi::format_no_escapes, pugi::encoding_utf8);
  }
  // A final line break is kept only when the original ended with one.
  if (original.ends_with('\n')) out << eol;
  return out.str();
}

// All five predefined entities, so the result is safe in text and in attributes quoted either way.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view raw) {
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  std::string out;
  out.reserve(raw.size());
  size_t at = 0;
  while (at < raw.size()) {
    // When no "&" is left, semi is npos as well, and the rest is copied in one piece.
    const size_t amp = raw.find('&', at);
    const size_t semi = amp == std::string_view::npos ? amp : raw.find(';', amp);
    // An "&" with no ";" after it is copied as plain text.
    if (semi == std::string_view::npos) {
      out += raw.substr(at);
      break;
    }
    out += raw.substr(at, amp - at);
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    bool decoded = false;
    for (const auto& [entity, c] : kPredefined) {
      if (name == entity) {
        out += c;
        decoded = true;
      }
    }
    // Only a lowercase "x" marks hexadecimal, so "&#X41;" has a non-digit and is kept as written.
    if (!decoded && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t code = 0;
      // At most 8 digits, so the value cannot overflow 32 bits before the range check.
      bool valid = !digits.empty() && digits.size() <= 8;
      for (char d : digits) {
        const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(d))
                          ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                          : -1;
        if (v < 0) valid = false;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v < 0 ? 0 : v);
      }
      // Zero, values past U+10FFFF and surrogate code points are not characters and stay
      // undecoded. Example: "&#x41;" and "&#65;" both give "A".
      if (valid && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code < 0xE000)) {
        support::AppendUtf8(out, code);
        decoded = true;
      }
    }
    // An unknown name or bad number is kept verbatim, "&" and ";" included, as in "&foo;".
    if (!decoded) out += raw.substr(amp, semi - amp + 1);
    at = semi + 1;
  }
  return out;
}

std::string TextOf(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    // Only text before the first child element counts; comments and processing instructions are
    // skipped without ending it.
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string_view LocalName(const pugi::xml_node& element) {
  std::string_view name = element.name();
  // Everything up to the first colon is the prefix; a name without one is returned whole.
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string ChildText(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    // The first matching child element wins; "" comes both when none matches and when that element
    // has no text.
    if (child.type() == pugi::node_element && LocalName(child) == name) return TextOf(child);
  }
  return "";
}

}  // namespace quorvex::xmldoc
