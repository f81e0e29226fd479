// Editing a file of the user's project as an XML tree (the Maven extensions
// file, the POM): what the edit does not touch is written back as it was
// read (xmldoc::LoadForEdit), comments, white space and line ends included.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace pugi {
class xml_document;
}

namespace quorvex::mavenext {

// The edited document as text; `original` is what it was read from, whose
// line end the document-level nodes are separated by and end with.
std::string SaveEdited(const pugi::xml_document& doc, std::string_view original);

}  // namespace quorvex::mavenext
