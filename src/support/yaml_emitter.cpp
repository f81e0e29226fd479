#include "support/yaml_emitter.h"

#include <algorithm>
#include <cmath>

#include "support/yaml_scalar.h"

namespace quorvex::support {

YamlOut YamlOut::Text(std::string text) {
  YamlOut out;
  out.kind_ = Kind::Text;
  out.text_ = std::move(text);
  return out;
}

YamlOut YamlOut::Bool(bool value) {
  YamlOut out;
  out.kind_ = Kind::Plain;
  out.text_ = value ? "true" : "false";
  return out;
}

YamlOut YamlOut::Int(int64_t value) {
  YamlOut out;
  out.kind_ = Kind::Plain;
  out.text_ = std::to_string(value);
  return out;
}

YamlOut YamlOut::Uint(uint64_t value) {
  YamlOut out;
  out.kind_ = Kind::Plain;
  out.text_ = std::to_string(value);
  return out;
}

YamlOut YamlOut::Float(double value) {
  YamlOut out;
  out.kind_ = Kind::Plain;
  if (std::isnan(value)) {
    out.text_ = ".nan";
  } else if (std::isinf(value)) {
    out.text_ = value > 0 ? ".inf" : "-.inf";
  } else {
    out.text_ = FormatFloat(value);
    // A float must read back as a float, not as an integer; older readers
    // take one for a float only with a point ("1e+21" is a text to them).
    if (out.text_.find('.') == std::string::npos) {
      out.text_.insert(std::min(out.text_.find('e'), out.text_.size()), ".0");
    }
  }
  return out;
}

YamlOut YamlOut::Plain(std::string text) {
  YamlOut out;
  out.kind_ = Kind::Plain;
  out.text_ = std::move(text);
  return out;
}

YamlOut YamlOut::Seq(bool flow) {
  YamlOut out;
  out.kind_ = Kind::Seq;
  out.flow_ = flow;
  return out;
}

YamlOut YamlOut::Map(bool flow) {
  YamlOut out;
  out.kind_ = Kind::Map;
  out.flow_ = flow;
  return out;
}

YamlOut YamlOut::From(const Value& value, bool flow) {
  switch (value.kind()) {
    case Value::Kind::Null: return Null();
    case Value::Kind::Bool: return Bool(value.AsBool());
    case Value::Kind::Int: return Int(value.AsInt());
    case Value::Kind::Uint: return Uint(value.AsUint());
    case Value::Kind::Float: return Float(value.AsFloat());
    case Value::Kind::String: return Text(value.AsString());
    case Value::Kind::List: {
      YamlOut out = Seq(flow);
      for (const auto& item : value.AsList()) out.Append(From(item, flow));
      return out;
    }
    case Value::Kind::Map: {
      YamlOut out = Map(flow);
      for (const auto& [k, v] : value.AsMap()) out.Set(k, From(v, flow));
      return out;
    }
  }
  return Null();
}

YamlOut& YamlOut::Append(YamlOut item) {
  items_.push_back(std::move(item));
  return *this;
}

YamlOut& YamlOut::Set(std::string key, YamlOut value) {
  entries_.emplace_back(std::move(key), std::move(value));
  return *this;
}

namespace {

constexpr int kIndent = 4;

bool IsBlockCollection(const YamlOut& n) {
  if (n.flow()) return false;
  if (n.kind() == YamlOut::Kind::Seq) return !n.items().empty();
  if (n.kind() == YamlOut::Kind::Map) return !n.entries().empty();
  return false;
}

// A key as written, and whether it is too long to stand without the "? " of
// an explicit key: readers take an implicit key only up to the limit, which
// JavaScript's count in UTF-16 units.
struct WrittenKey {
  std::string text;
  bool explicitKey = false;
};

WrittenKey KeyText(std::string_view key, bool inFlow) {
  std::string text = YamlScalarText(key, inFlow);
  const bool explicitKey = Utf16Length(text) > kMaxImplicitKeyChars;
  return {.text = explicitKey ? "? " + text : std::move(text), .explicitKey = explicitKey};
}

// A node written on the current line: scalars, null, flow and empty collections.
void EmitInline(const YamlOut& n, bool inFlow, std::string& out) {
  switch (n.kind()) {
    case YamlOut::Kind::Null: out += "null"; return;
    case YamlOut::Kind::Plain: out += n.text(); return;
    case YamlOut::Kind::Text: out += YamlScalarText(n.text(), inFlow); return;
    case YamlOut::Kind::Seq: {
      out += '[';
      bool first = true;
      for (const auto& item : n.items()) {
        if (!first) out += ", ";
        first = false;
        EmitInline(item, true, out);
      }
      out += ']';
      return;
    }
    case YamlOut::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : n.entries()) {
        if (!first) out += ", ";
        first = false;
        out += KeyText(k, true).text;
        out += ": ";
        EmitInline(v, true, out);
      }
      out += '}';
      return;
    }
  }
}

// A block collection at column `indent`; with `cursorThere` the first line's
// indent has already been written (after "- ").
void EmitBlock(const YamlOut& n, int indent, bool cursorThere, std::string& out) {
  bool first = true;
  auto pad = [&] {
    if (first && cursorThere) {
      first = false;
      return;
    }
    first = false;
    out.append(static_cast<size_t>(indent), ' ');
  };
  if (n.kind() == YamlOut::Kind::Map) {
    for (const auto& [k, v] : n.entries()) {
      pad();
      const WrittenKey key = KeyText(k, false);
      out += key.text;
      if (key.explicitKey) {
        // The value follows on a line of its own, at the key's indent.
        out += '\n';
        out.append(static_cast<size_t>(indent), ' ');
      }
      out += ':';
      if (IsBlockCollection(v)) {
        out += '\n';
        EmitBlock(v, indent + kIndent, false, out);
      } else {
        out += ' ';
        EmitInline(v, false, out);
        out += '\n';
      }
    }
    return;
  }
  for (const auto& item : n.items()) {
    pad();
    out += "- ";
    if (IsBlockCollection(item)) {
      EmitBlock(item, indent + 2, true, out);
    } else {
      EmitInline(item, false, out);
      out += '\n';
    }
  }
}

}  // namespace

std::string EmitYaml(const YamlOut& root) {
  std::string out;
  if (IsBlockCollection(root)) {
    EmitBlock(root, 0, false, out);
  } else {
    EmitInline(root, false, out);
    out += '\n';
  }
  return out;
}

std::string EmitYaml(const Value& value) {
  return EmitYaml(YamlOut::From(value));
}

}  // namespace quorvex::support
