#include "support/yaml_node.h"

#include <yaml-cpp/depthguard.h>

#include "support/format.h"
#include "support/input_limits.h"
#include "support/yaml_conformance.h"
#include "support/yaml_limits.h"
#include "support/yaml_reader.h"
#include "support/yaml_scalar.h"

namespace quorvex::support {

namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// The scalar as the reader takes it: explicit and quoting tags first, then
// the plain resolution.
Value ResolveScalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  if (tag == "!" || tag == kStrTag || tag == "!!str") return Value(text);
  return ResolvePlainScalar(text);
}

constexpr int kMaxMergeDepth = 64;

bool IsMergeKey(const YAML::Node& key) {
  return key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<";
}

error MergeValueError(const YAML::Node& key) {
  return New(
      Sprintf("yaml: line %d: the value of a merge key (<<) must be a mapping or a list of mappings", NodeLine(key)));
}

// The mappings a merge key's value names, earlier ones first; an error when
// it names anything else.
Result<std::vector<YAML::Node>> MergeSources(const YAML::Node& key, const YAML::Node& value) {
  std::vector<YAML::Node> sources;
  if (value.IsMap()) {
    sources.push_back(value);
    return sources;
  }
  if (!value.IsSequence()) return MergeValueError(key);
  for (auto item : value) {
    if (!item.IsMap()) return MergeValueError(key);
    sources.push_back(item);
  }
  return sources;
}

// Applies merge keys ("<<: *defaults") in place: the entries of the merged
// mapping (or mappings, earlier ones first) are added where the mapping does
// not set the key itself. Nesting deeper than kMaxMergeDepth is left as is.
error ResolveMerges(YAML::Node node, int depth) {
  if (depth > kMaxMergeDepth) return nullptr;
  if (node.IsSequence()) {
    for (auto item : node) QVX_TRY(ResolveMerges(item, depth + 1));
    return nullptr;
  }
  if (!node.IsMap()) return nullptr;
  std::optional<std::pair<YAML::Node, YAML::Node>> merge;
  for (auto entry : node) {
    if (IsMergeKey(entry.first)) {
      merge.emplace(entry.first, entry.second);
    } else {
      QVX_TRY(ResolveMerges(entry.second, depth + 1));
    }
  }
  if (!merge) return nullptr;
  QVX_TRY_ASSIGN(auto sources, MergeSources(merge->first, merge->second));
  node.remove("<<");
  for (auto& source : sources) {
    QVX_TRY(ResolveMerges(source, depth + 1));
    for (auto entry : source) {
      if (!entry.first.IsScalar()) continue;
      const YAML::Node& constNode = node;
      if (constNode[entry.first.Scalar()].IsDefined()) continue;
      node[entry.first] = entry.second;
    }
  }
  return nullptr;
}

}  // namespace

Result<YAML::Node> ParseYamlNode(std::string_view text) {
  // yaml-cpp reads the text only in the plain form of the conformant reader,
  // which has refused whatever the format does not allow.
  QVX_TRY_ASSIGN(std::string plain, ConformYaml(text));
  // Every walk below and in the decoders recurses through aliases; only a
  // document within the caps may be walked.
  if (auto err = CheckYamlLimits(plain)) return err;
  try {
    YAML::Node root = YAML::Load(plain);
    QVX_TRY(ResolveMerges(root, 0));
    return root;
  } catch (const YAML::DeepRecursion& e) {
    return InputLimitError{
        Sprintf("yaml: line %d: the document nests deeper than %d levels (depth limit)", e.mark.line + 1, e.depth())};
  } catch (const YAML::Exception& e) {
    return New(Sprintf("yaml: line %d: %s", e.mark.line + 1, e.msg));
  }
}

bool IsNullNode(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return true;
  // `!!null ""` is a null written with its tag.
  const std::string& tag = node.Tag();
  return node.IsScalar() && (tag == "!!null" || tag == "tag:yaml.org,2002:null");
}

bool IsPlainScalar(const YAML::Node& node) {
  return node.IsScalar() && node.Tag() == "?";
}

int NodeLine(const YAML::Node& node) {
  return node.Mark().line + 1;
}

std::string YamlShortTag(const YAML::Node& node) {
  if (IsNullNode(node)) return "!!null";
  if (node.IsSequence()) return "!!seq";
  if (node.IsMap()) return "!!map";
  Value v = ResolveScalar(node);
  switch (v.kind()) {
    case Value::Kind::Null: return "!!null";
    case Value::Kind::Bool: return "!!bool";
    case Value::Kind::Int:
    case Value::Kind::Uint: return "!!int";
    case Value::Kind::Float: return "!!float";
    default: return "!!str";
  }
}

Value YamlToValue(const YAML::Node& node) {
  if (IsNullNode(node)) return Value();
  if (node.IsSequence()) {
    Value::List list;
    for (const auto& item : node) list.push_back(YamlToValue(item));
    return Value(std::move(list));
  }
  if (node.IsMap()) {
    Value::Map map;
    for (const auto& entry : node) {
      std::string key = entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
      map[key] = YamlToValue(entry.second);
    }
    return Value(std::move(map));
  }
  return ResolveScalar(node);
}

std::string YamlTypeErrorText(const YAML::Node& node, std::string_view typeName) {
  std::string what = YamlShortTag(node);
  if (node.IsScalar()) what += " `" + node.Scalar() + "`";
  return Sprintf("yaml: unmarshal errors:\n  line %d: cannot unmarshal %s into %s", NodeLine(node), what,
                 std::string(typeName));
}

std::optional<bool> YamlBoolValue(const YAML::Node& node) {
  if (!node.IsScalar()) return std::nullopt;
  Value v = ResolveScalar(node);
  if (v.IsBool()) return v.AsBool();
  if (IsPlainScalar(node) && IsOldYamlBool(node.Scalar())) {
    char c = node.Scalar()[0];
    return c == 'y' || c == 'Y' || node.Scalar() == "on" || node.Scalar() == "On" || node.Scalar() == "ON";
  }
  return std::nullopt;
}

Result<Value> ParseYaml(std::string_view text) {
  QVX_TRY_ASSIGN(auto node, ParseYamlNode(text));
  return YamlToValue(node);
}

}  // namespace quorvex::support
