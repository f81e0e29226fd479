/*
 * Binds each discovery record to its JSON keys and decodes TreeNode under a nesting limit. Each
 * Fields table is a function-local static array, so the span it returns stays valid for the whole
 * program. Keys marked kOmitEmptyJson are left out when their member is empty; the others are
 * always written. TreeNode's codec wraps the generic record decoder, which reaches nested nodes
 * through this same FromJson, so a per-thread counter rises by one for each level being decoded.
 */
#include "discovery/testdiscoverer/tree.h"

#include "support/format.h"
#include "support/input_limits.h"

namespace quorvex::support::schema {

using namespace testdiscoverer;

std::span<const FieldDesc> RecordSchema<AnnotationArg>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&AnnotationArg::Name>("name"),
      JsonField<&AnnotationArg::Value>("value"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<Annotation>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&Annotation::AnnotationName>("annotation_name"),
      JsonField<&Annotation::AnnotationArgs>("annotation_args"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<Suite>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&Suite::PreserveOrder>("preserveOrder", kOmitEmptyJson),
      JsonField<&Suite::File>("file", kOmitEmptyJson),
      JsonField<&Suite::DependsOnGroups>("dependsOnGroups", kOmitEmptyJson),
      JsonField<&Suite::TestName>("testName", kOmitEmptyJson),
      JsonField<&Suite::SuiteName>("suiteName", kOmitEmptyJson),
      JsonField<&Suite::Enabled>("enabled", kOmitEmptyJson),
      JsonField<&Suite::Runnable>("runnable", kOmitEmptyJson),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<RunConfig>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&RunConfig::OS>("os"),
      JsonField<&RunConfig::Browser>("browser"),
      JsonField<&RunConfig::Version>("version"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<TreeNode>::Fields() {
  // Children, name, annotations, type and runson have no omit flag, so every encoded node carries
  // these five keys.
  static constexpr FieldDesc kFields[] = {
      JsonField<&TreeNode::Children>("children"),
      JsonField<&TreeNode::File>("file", kOmitEmptyJson),
      JsonField<&TreeNode::RequestID>("requestId", kOmitEmptyJson),
      JsonField<&TreeNode::Name>("name"),
      JsonField<&TreeNode::Annotations>("annotations"),
      JsonField<&TreeNode::Type>("type"),
      JsonField<&TreeNode::TestFramework>("test_framework", kOmitEmptyJson),
      JsonField<&TreeNode::Suites>("suites", kOmitEmptyJson),
      JsonField<&TreeNode::Enabled>("enabled", kOmitEmptyJson),
      JsonField<&TreeNode::Runnable>("runnable", kOmitEmptyJson),
      JsonField<&TreeNode::RunsOn>("runson"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<VarValue>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&VarValue::Filename>("filename"),
      JsonField<&VarValue::Value>("value"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<Vars>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&Vars::Values>("values"),
      JsonField<&Vars::Name>("name"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<Env>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&Env::EnvVars>("envVars"),
      JsonField<&Env::PropertyVars>("propertyVars"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<TestFilterRequest>::Fields() {
  static constexpr FieldDesc kFields[] = {
      JsonField<&TestFilterRequest::Input>("input"),
      JsonField<&TestFilterRequest::Filter>("filter"),
  };
  return kFields;
}

namespace {

// The nesting of the nodes being decoded on this thread.
thread_local int gTreeDepth = 0;

}  // namespace

error JsonCodec<TreeNode>::FromJson(const Json& j, TreeNode& out, const DecodeContext& ctx) {
  // The check comes before the increment. The top-level node sees 0 and its child sees 1. A node
  // nested kMaxDiscoveryTreeDepth levels below the top sees the limit and fails before any of its
  // fields is read.
  if (gTreeDepth >= kMaxDiscoveryTreeDepth) {
    return Errorf("json: the discovery tree is nested deeper than %d nodes", kMaxDiscoveryTreeDepth);
  }
  ++gTreeDepth;
  error err = DecodeRecordJson(j, &out, RecordSchema<TreeNode>::Name(), RecordSchema<TreeNode>::Fields(), ctx);
  // The counter falls back whether or not decoding failed. A rejected or broken document therefore
  // leaves it unchanged for the next decode on this thread.
  --gTreeDepth;
  return err;
}

void JsonCodec<TreeNode>::ToJson(const TreeNode& v, Json& out) {
  // Encoding has no depth check; it walks the whole tree through the same field table.
  EncodeRecordJson(&v, RecordSchema<TreeNode>::Fields(), out);
}

}  // namespace quorvex::support::schema
