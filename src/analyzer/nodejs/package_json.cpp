/*
 * Decodes a package.json text into a Package. The text is first read into rawPackage, whose JSON
 * keys the RecordSchema specialization below matches to members by name. Parse then copies those
 * members across, builds the library ID and reduces the two accepted license shapes to one text.
 */
#include "analyzer/nodejs/package_json.h"

#include "support/format.h"
#include "support/json_codec.h"
#include "support/value.h"

namespace quorvex::nodejs {

namespace {

// The manifest's keys as they are written.
struct rawPackage {
  std::string name;
  std::string version;
  support::Value license;  // a text, or an object with a text "type"
  std::map<std::string, std::string> engines;
  std::map<std::string, std::string> dependencies;
  std::map<std::string, std::string> devDependencies;
  std::map<std::string, std::string> optionalDependencies;
  std::vector<std::string> workspaces;
};

}  // namespace

}  // namespace quorvex::nodejs

namespace quorvex::support::schema {

// Pairs each JSON key with the rawPackage member it fills, so support::FromUserJson can decode the
// manifest into rawPackage.
template <>
struct RecordSchema<nodejs::rawPackage> {
  static std::string_view Name() { return "packageJSON"; }
  static std::span<const FieldDesc> Fields() {
    using nodejs::rawPackage;
    // Function-local static storage, so the span returned below stays valid after Fields returns.
    static constexpr FieldDesc kFields[] = {
        JsonField<&rawPackage::name>("name"),
        JsonField<&rawPackage::version>("version"),
        JsonField<&rawPackage::license>("license"),
        JsonField<&rawPackage::engines>("engines"),
        JsonField<&rawPackage::dependencies>("dependencies"),
        JsonField<&rawPackage::devDependencies>("devDependencies"),
        JsonField<&rawPackage::optionalDependencies>("optionalDependencies"),
        JsonField<&rawPackage::workspaces>("workspaces"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::nodejs {

support::Result<Package> Parser::Parse(std::string_view text) const {
  rawPackage raw;
  // The user's own manifest: text that is not well-formed is refused with its line.
  if (auto err = support::FromUserJson(text, raw)) return support::Errorf("JSON decode error: %w", err);
  Package pkg;
  pkg.Library.Name = raw.name;
  pkg.Library.Version = raw.version;
  if (!raw.name.empty() && !raw.version.empty()) pkg.Library.ID = raw.name + "@" + raw.version;
  // A plain text is used as it stands. From an object only a text "type" is taken, so {"type":
  // "MIT"} gives "MIT". Any other shape, or an object without a text type, leaves License empty.
  if (raw.license.IsString()) {
    pkg.Library.License = raw.license.AsString();
  } else if (raw.license.IsMap()) {
    const support::Value* type = raw.license.Find("type");
    if (type && type->IsString()) pkg.Library.License = type->AsString();
  }
  // raw is local and discarded after this, so its maps and list are moved rather than copied.
  pkg.Dependencies = std::move(raw.dependencies);
  pkg.OptionalDependencies = std::move(raw.optionalDependencies);
  pkg.DevDependencies = std::move(raw.devDependencies);
  pkg.Engines = std::move(raw.engines);
  pkg.Workspaces = std::move(raw.workspaces);
  return pkg;
}

}  // namespace quorvex::nodejs
