// Unpacking the Java runner's archive into the local Maven repository. The
// whole archive is checked before anything is written: an entry that is
// absolute, holds "..", or is a link that points out of the repository
// refuses it, and nothing is unpacked.
#pragma once

#include <string>

#include "support/error.h"

namespace quorvex::java {

// Unpacks the zip at `archive` into `folder`, replacing files that exist and
// making folders as needed (files 0644, folders 0755). A link entry that
// stays inside is left out: the repository needs none.
support::error Unarchive(const std::string& archive, const std::string& folder);

}  // namespace quorvex::java
