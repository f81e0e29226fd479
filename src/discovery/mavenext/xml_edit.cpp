#include "discovery/mavenext/xml_edit.h"

#include <pugixml.hpp>

#include <sstream>

namespace quorvex::mavenext {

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
