#include "jobfile/yamlconfigmanager/discovery_file.h"

#include <algorithm>
#include <optional>

#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "support/format.h"
#include "support/input_limits.h"
#include "support/json_codec.h"

namespace quorvex::yamlconfigmanager {
namespace {

struct RunsOnEntry {
  std::string OS;  // "os"
};

// A node of the discovery tree as far as the loader reads it.
struct OSNode {
  std::optional<std::vector<OSNode>> Children;     // "children"
  std::optional<std::vector<RunsOnEntry>> RunsOn;  // "runson"
};

void Collect(const OSNode& node, std::vector<std::string>& names) {
  if (node.RunsOn) {
    for (const auto& entry : *node.RunsOn) {
      if (std::find(names.begin(), names.end(), entry.OS) == names.end()) names.push_back(entry.OS);
    }
  }
  if (node.Children) {
    for (const auto& child : *node.Children) Collect(child, names);
  }
}

// The nesting of the nodes being decoded on this thread.
thread_local int gDepth = 0;

}  // namespace
}  // namespace quorvex::yamlconfigmanager

namespace quorvex::support::schema {

using yamlconfigmanager::OSNode;
using yamlconfigmanager::RunsOnEntry;

template <>
struct RecordSchema<RunsOnEntry> {
  static std::string_view Name() { return "RunConfig"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&RunsOnEntry::OS>("os")};
    return kFields;
  }
};

template <>
struct RecordSchema<OSNode> {
  static std::string_view Name() { return "TreeNode"; }
  static std::span<const FieldDesc> Fields();
};

// A node counts its depth while it is decoded, so a tree nested too deep
// fails before it can exhaust the stack.
template <>
struct JsonCodec<OSNode> {
  static std::string TypeName() { return "TreeNode"; }
  static error FromJson(const Json& j, OSNode& out, const DecodeContext& ctx) {
    if (yamlconfigmanager::gDepth >= support::kMaxDiscoveryTreeDepth) {
      return Errorf("json: the discovery tree is nested deeper than %d nodes", support::kMaxDiscoveryTreeDepth);
    }
    ++yamlconfigmanager::gDepth;
    error err = DecodeRecordJson(j, &out, RecordSchema<OSNode>::Name(), RecordSchema<OSNode>::Fields(), ctx);
    --yamlconfigmanager::gDepth;
    return err;
  }
  static void ToJson(const OSNode& v, Json& out) { EncodeRecordJson(&v, RecordSchema<OSNode>::Fields(), out); }
  static bool IsZeroJson(const OSNode&) { return false; }
};

std::span<const FieldDesc> RecordSchema<OSNode>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&OSNode::Children>("children"),
      JsonField<&OSNode::RunsOn>("runson"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::yamlconfigmanager {

support::Result<std::vector<std::string>> RunsOnOfDiscoveryFile(const std::string& path) {
  auto read = ReadJobFileBytes(path);
  if (!read.ok()) {
    return support::Errorf("Unable to read the discovery file %s: %s", path, read.err().Error());
  }
  const std::string& text = *read;
  std::vector<OSNode> tree;
  // The JSON may nest as deep as the tree does in JSON levels, so that the
  // tree's own limit speaks. The user's own file: ill-formed text is refused
  // with its line.
  support::DecodeContext ctx;
  ctx.maxNesting = support::kMaxDiscoveryTreeNesting;
  if (auto err = support::FromUserJson(text, tree, ctx)) {
    return support::Errorf("Unable to decode the discovery file %s: %s", path, err.Error());
  }
  std::vector<std::string> names;
  for (const auto& node : tree) Collect(node, names);
  return names;
}

}  // namespace quorvex::yamlconfigmanager
