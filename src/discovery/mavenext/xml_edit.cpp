#include "discovery/mavenext/xml_edit.h"

#include <pugixml.hpp>

#include <sstream>

#include "support/format.h"

namespace quorvex::mavenext {

support::error LoadForEdit(pugi::xml_document& doc, std::string_view bytes) {
  // Line ends are kept as they are, so a file written back keeps its own.
  const unsigned options = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_doctype & ~pugi::parse_eol;
  const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), options);
  if (!parsed) return support::Errorf("XML syntax error at offset %d: %s", parsed.offset, parsed.description());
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
    node.print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  }
  if (original.ends_with('\n')) out << eol;
  return out.str();
}

}  // namespace quorvex::mavenext
