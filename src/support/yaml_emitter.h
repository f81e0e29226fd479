// Our YAML writer. Records build a YamlOut tree (mappings keep the order in
// which entries were added, which is the declaration order of a record's
// fields) and EmitYaml writes it: block style with four-blank indents, flow
// style ("[a, b]", "{k: v}") where a node asks for it, "null" for null, and
// every text quoted when it would otherwise read back as another type.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/value.h"

namespace quorvex::support {

class YamlOut {
 public:
  enum class Kind { Null, Text, Plain, Seq, Map };

  YamlOut() = default;  // null

  static YamlOut Null() { return YamlOut(); }
  // A text; quoted on output when written plain it would not read back as it.
  static YamlOut Text(std::string text);
  static YamlOut Bool(bool value);
  static YamlOut Int(int64_t value);
  static YamlOut Uint(uint64_t value);
  static YamlOut Float(double value);
  // A scalar written unquoted as it stands: one that reads as the same value
  // in every reader (ReadsAlikeEverywhere), kept in the spelling it came in.
  static YamlOut Plain(std::string text);
  static YamlOut Seq(bool flow = false);
  static YamlOut Map(bool flow = false);
  // A dynamic value; maps come out with their keys in ascending order.
  static YamlOut From(const Value& value, bool flow = false);

  YamlOut& Append(YamlOut item);
  YamlOut& Set(std::string key, YamlOut value);

  Kind kind() const { return kind_; }
  bool flow() const { return flow_; }
  const std::string& text() const { return text_; }
  const std::vector<YamlOut>& items() const { return items_; }
  const std::vector<std::pair<std::string, YamlOut>>& entries() const { return entries_; }
  std::vector<std::pair<std::string, YamlOut>>& mutable_entries() { return entries_; }

 private:
  Kind kind_ = Kind::Null;
  bool flow_ = false;
  std::string text_;
  std::vector<YamlOut> items_;
  std::vector<std::pair<std::string, YamlOut>> entries_;
};

// The document text of `root`, ending with a line break.
std::string EmitYaml(const YamlOut& root);

// A dynamic value as a YAML document.
std::string EmitYaml(const Value& value);

}  // namespace quorvex::support
