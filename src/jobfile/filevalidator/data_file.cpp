#include "jobfile/filevalidator/data_file.h"

#include <nlohmann/json.hpp>

#include "support/format.h"

namespace quorvex::filevalidator {

namespace {

constexpr size_t kMaxDepth = 512;

// Builds DataValues from the parser's events. Integers arrive as exact
// values; every other number arrives with the text it was written as.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Put(DataValue{}); }
  bool boolean(bool value) override {
    DataValue v;
    v.kind = DataValue::Kind::Bool;
    v.boolean = value;
    return Put(std::move(v));
  }
  bool number_integer(number_integer_t value) override { return Put(Number(std::to_string(value))); }
  bool number_unsigned(number_unsigned_t value) override { return Put(Number(std::to_string(value))); }
  bool number_float(number_float_t /*value*/, const string_t& literal) override { return Put(Number(literal)); }
  bool string(string_t& value) override { return Put(DataValue::String(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return Fail("binary values are not JSON"); }
  bool start_object(std::size_t /*elements*/) override { return Open(DataValue::Kind::Object); }
  bool key(string_t& name) override {
    keys_.back() = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*elements*/) override { return Open(DataValue::Kind::List); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) override {
    return Fail(std::string("invalid JSON: ") + ex.what());
  }

  DataValue& root() { return root_; }
  const std::string& failure() const { return failure_; }

 private:
  static DataValue Number(std::string literal) {
    DataValue v;
    v.kind = DataValue::Kind::Number;
    v.text = std::move(literal);
    return v;
  }

  bool Fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return false;
  }

  bool Open(DataValue::Kind kind) {
    if (open_.size() >= kMaxDepth) return Fail(support::Sprintf("JSON nested deeper than %d levels", kMaxDepth));
    DataValue v;
    v.kind = kind;
    open_.push_back(std::move(v));
    keys_.emplace_back();
    return true;
  }

  bool Close() {
    DataValue done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return Put(std::move(done));
  }

  bool Put(DataValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().kind == DataValue::Kind::List) {
      open_.back().items.push_back(std::move(value));
    } else {
      // A repeated key keeps its last value.
      open_.back().members[keys_.back()] = std::move(value);
    }
    return true;
  }

  DataValue root_;
  std::vector<DataValue> open_;
  std::vector<std::string> keys_;
  std::string failure_;
};

const char* KindName(DataValue::Kind kind) {
  switch (kind) {
    case DataValue::Kind::Bool: return "bool";
    case DataValue::Kind::Number: return "number";
    case DataValue::Kind::String: return "string";
    case DataValue::Kind::List: return "array";
    case DataValue::Kind::Object: return "object";
    default: return "null";
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Characters that are unsafe in HTML, and the line and paragraph
    // separators that end a line in JavaScript, are escaped as well.
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
}

void AppendJson(std::string& out, const DataValue& value);

void AppendObject(std::string& out, const std::map<std::string, DataValue>& members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, item] : members) {
    if (!first) out.push_back(',');
    first = false;
    AppendQuoted(out, name);
    out.push_back(':');
    AppendJson(out, item);
  }
  out.push_back('}');
}

void AppendJson(std::string& out, const DataValue& value) {
  switch (value.kind) {
    case DataValue::Kind::Null: out += "null"; return;
    case DataValue::Kind::Bool: out += value.boolean ? "true" : "false"; return;
    case DataValue::Kind::Number: out += value.text; return;
    case DataValue::Kind::String: AppendQuoted(out, value.text); return;
    case DataValue::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.items) {
        if (!first) out.push_back(',');
        first = false;
        AppendJson(out, item);
      }
      out.push_back(']');
      return;
    }
    case DataValue::Kind::Object: AppendObject(out, value.members); return;
  }
}

}  // namespace

DataValue DataValue::Integer(int64_t value) {
  DataValue v;
  v.kind = Kind::Number;
  v.text = std::to_string(value);
  return v;
}

DataValue DataValue::String(std::string value) {
  DataValue v;
  v.kind = Kind::String;
  v.text = std::move(value);
  return v;
}

std::string DataValue::Json() const {
  std::string out;
  AppendJson(out, *this);
  return out;
}

support::Result<std::vector<DataEntry>> ParseDataEntries(std::string_view text) {
  Builder builder;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok) return support::New(builder.failure().empty() ? std::string("invalid JSON") : builder.failure());
  DataValue& root = builder.root();
  std::vector<DataEntry> entries;
  if (root.kind == DataValue::Kind::Null) return entries;
  if (root.kind != DataValue::Kind::List) {
    return support::Errorf("json: cannot unmarshal %s into a list of data entries", KindName(root.kind));
  }
  for (auto& item : root.items) {
    if (item.kind == DataValue::Kind::Null) {
      entries.emplace_back();
      continue;
    }
    if (item.kind != DataValue::Kind::Object) {
      return support::Errorf("json: cannot unmarshal %s into a data entry", KindName(item.kind));
    }
    entries.push_back(std::move(item.members));
  }
  return entries;
}

std::string EncodeDataEntries(const std::vector<DataEntry>& entries) {
  std::string out = "[";
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) out.push_back(',');
    first = false;
    AppendObject(out, entry);
  }
  out.push_back(']');
  return out;
}

}  // namespace quorvex::filevalidator
