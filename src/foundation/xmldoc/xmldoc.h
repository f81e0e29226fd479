// Reading XML that comes from outside (build files, manifests, test plans):
// the bytes are turned into UTF-8 by the encoding their declaration names,
// then parsed with the document type declaration left out, so no entity it
// defines is ever expanded, and nesting is capped.
#pragma once

#include <string>
#include <string_view>

#include "support/input_limits.h"
#include "support/result.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace quorvex::xmldoc {

// The deepest element nesting a document may have.
inline constexpr int kMaxDepth = support::kMaxNestingDepth;

// The Encoding Standard's name of an encoding label, matched without case and
// surrounding blanks ("latin1" -> "windows-1252"); empty for a label it does
// not know.
std::string_view EncodingForLabel(std::string_view label);

// The document's bytes as UTF-8. A byte-order mark decides first; else the
// encoding the XML declaration names; else UTF-8. An unknown label, or bytes
// not valid in the named encoding, is an error.
support::Result<std::string> ToUtf8(std::string_view bytes);

// Parses `bytes` into `doc` after ToUtf8. Errors: the encoding's, "XML syntax
// error at offset N: <reason>", and too deep a nesting.
support::error Load(pugi::xml_document& doc, std::string_view bytes);

// Parses bytes that are UTF-8 whatever their declaration says (files this
// system writes itself, or formats defined as UTF-8).
support::error LoadUtf8(pugi::xml_document& doc, std::string_view bytes);

// Parses a file the program edits and writes back (as UTF-8, its declaration
// saying so) so that every node comes back as it was written: comments,
// processing instructions, the declaration, the document type declaration (as
// its text: nothing it declares is read or expanded), white space and line
// ends. The tree's values are the text as written, references undecoded
// (`&big;` stays `&big;`, `&amp;` stays `&amp;`): read one through Unescape
// and set one through Escape. Write the tree with SaveEdited.
support::error LoadForEdit(pugi::xml_document& doc, std::string_view bytes);

// A tree read by LoadForEdit as text; `original` is what it was read from,
// whose line end the document-level nodes are separated by and end with.
std::string SaveEdited(const pugi::xml_document& doc, std::string_view original);

// `text` as character data or an attribute value of a tree read for edit.
std::string Escape(std::string_view text);

// A value of a tree read for edit with the predefined entities and the
// character references decoded; any other reference stays as written.
std::string Unescape(std::string_view raw);

// The character data of an element up to its first child element, comments
// passed over.
std::string TextOf(const pugi::xml_node& element);

// The text of the first child element named `name` (its local name: a
// namespace prefix is ignored), or empty.
std::string ChildText(const pugi::xml_node& parent, std::string_view name);

// The local name of an element: its name less any namespace prefix.
std::string_view LocalName(const pugi::xml_node& element);

}  // namespace quorvex::xmldoc
