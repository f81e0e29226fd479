// Readers of the two files that name a .NET project's NuGet packages: a C#
// project file and the central package-versions file. Both read XML in the
// encoding its declaration names and never expand an entity.
#pragma once

#include <string_view>

#include "analyzer/types/library.h"
#include "support/result.h"

namespace quorvex::csharp {

// The "PackageReference" items of a ".csproj" file's item groups: Name from
// "Include", Version from "Version" (attribute or child element), each name
// and version once, in document order. A reference without "Include" is left
// out, and so is a development-only one: its "PrivateAssets" (attribute or
// child element, a ";" list) holds "all", or its "ExcludeAssets" holds "all"
// or "runtime" (without case). Errors read "failed to decode .csproj file:
// <cause>".
support::Result<types::Libraries> ReadProjectFile(std::string_view bytes);

// The "PackageReference" and "PackageVersion" items of a
// "Directory.Packages.props" file: Name from "Include" (from "Update" when it
// is empty), Version from "Version", both trimmed; an item whose name or
// version is empty or an MSBuild property reference ("$(...)") is left out.
// Errors read "failed to decode '*.packages.props' file: <cause>".
support::Result<types::Libraries> ReadPackagesProps(std::string_view bytes);

}  // namespace quorvex::csharp
