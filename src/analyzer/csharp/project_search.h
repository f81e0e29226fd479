// Finding a .NET project's package list: the C# project file or the central
// package-versions file somewhere in its tree.
#pragma once

#include <string>

#include "support/result.h"

namespace quorvex::csharp {

// The path, relative to `folder` with "/" separators, of the last regular
// file named "*.csproj" or "Directory.Packages.props" in a depth-first walk
// of the tree under `folder` (each folder's entries in lexical order; a link
// counts as the file or folder it leads to when that lies inside the tree,
// and a folder is walked once however many links lead to it); empty when
// there is none. A folder of the tree that cannot be read ends the search
// with its error.
support::Result<std::string> FindCSConfigFile(const std::string& folder);

}  // namespace quorvex::csharp
