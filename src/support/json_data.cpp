/*
 * Parses JSON text into a JsonData tree and writes such trees back as compact or indented text.
 * ParseJsonData feeds the library's event parser through ReadingIterator, which records in a
 * shared pointer how far the text has been read, and Builder turns the events into nested JsonData
 * values, keeping each number as literal text. Builder holds a stack of containers still open and
 * a parallel stack of pending member names; each finished value is attached to the innermost open
 * container, or becomes the root when none is open. The encoders walk the tree recursively; the
 * compact one writes number literals verbatim, while the indented one rewrites non-integer numbers
 * through a double in their shortest form.
 */
#include "support/json_data.h"

#include <charconv>
#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

#include "support/encoding.h"
#include "support/format.h"
#include "support/input_limits.h"

namespace quorvex::support {

namespace {

// Walks the text for the parser and notes how far it has read.
class ReadingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Each increment stores the new position through `furthest`, the pointer ParseJsonData owns and
  // Builder reads by reference, so it always marks one past the last character read.
  ReadingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  ReadingIterator& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  // Equality looks only at positions, which is how the parser tells that the begin iterator has
  // reached the end.
  bool operator==(const ReadingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// Builds the tree from the parser's events. Integers in the 64-bit range
// arrive as values; every other number arrives with the text it was written
// as, which is what is kept.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `furthest` is bound by reference, so NegativeZero sees the position the iterator writes after
  // each character; the pointer must outlive the builder.
  Builder(std::string_view text, const char* const& furthest) : text_(text), furthest_(furthest) {}

  bool null() override { return Put(JsonData{}); }
  bool boolean(bool value) override {
    JsonData v;
    v.kind = JsonData::Kind::Bool;
    v.boolean = value;
    return Put(std::move(v));
  }
  bool number_integer(number_integer_t value) override {
    // Negative integers arrive here, and "-0" arrives as the value 0, which to_string would write
    // as "0"; NegativeZero restores the sign.
    return Put(Number(value == 0 && NegativeZero() ? "-0" : std::to_string(value)));
  }
  // Non-negative integers up to the unsigned 64-bit maximum arrive as values; a larger integer
  // arrives through number_float with its literal, so an integer of any length is kept as written.
  bool number_unsigned(number_unsigned_t value) override { return Put(Number(std::to_string(value))); }
  // The parser has already refused a number beyond the double range.
  bool number_float(number_float_t /*value*/, const string_t& literal) override { return Put(Number(literal)); }
  bool string(string_t& value) override { return Put(JsonData::String(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return Fail(New("binary values are not JSON")); }
  bool start_object(std::size_t /*elements*/) override { return Open(JsonData::Kind::Object); }
  // keys_ has one slot per open container; the name waits there until Put moves it into the object
  // along with its value.
  bool key(string_t& name) override {
    keys_.back() = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*elements*/) override { return Open(JsonData::Kind::Array); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) override {
    return Fail(New(std::string("invalid JSON: ") + ex.what()));
  }

  JsonData& root() { return root_; }
  const error& failure() const { return failure_; }

 private:
  static JsonData Number(std::string literal) {
    JsonData v;
    v.kind = JsonData::Kind::Number;
    v.text = std::move(literal);
    return v;
  }

  // The integer zero just read was written "-0", a value of its own once it
  // is taken as a double. The parser has read at most one character past the
  // number, and that one is not a digit ("00" is no number).
  bool NegativeZero() const {
    // Example: in "[-0]" the parser has read through "]", so read is 4, the last '0' is at index 2
    // and index 1 holds '-', giving true.
    const size_t read = static_cast<size_t>(furthest_ - text_.data());
    const size_t zero = text_.substr(0, read).rfind('0');
    return zero != std::string_view::npos && zero > 0 && text_[zero - 1] == '-';
  }

  bool Fail(error why) {
    // Only the first cause is kept; returning false tells the parser to stop.
    if (!failure_) failure_ = std::move(why);
    return false;
  }

  bool Open(JsonData::Kind kind) {
    // open_.size() counts containers already open, so with kMaxNestingDepth levels open the next
    // bracket is refused: the limit level itself is allowed, one more is not.
    if (open_.size() >= static_cast<size_t>(kMaxNestingDepth)) return Fail(Errorf("invalid JSON: %w", ErrJsonTooDeep));
    JsonData v;
    v.kind = kind;
    open_.push_back(std::move(v));
    // An empty name slot is pushed even for arrays, keeping keys_ the same length as open_ so that
    // Close can pop both together.
    keys_.emplace_back();
    return true;
  }

  bool Close() {
    // The finished container comes off the stack before Put, so Put attaches it to its parent, or
    // makes it the root when it was the outermost.
    JsonData done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return Put(std::move(done));
  }

  bool Put(JsonData value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().kind == JsonData::Kind::Array) {
      open_.back().items.push_back(std::move(value));
    } else {
      // insert_or_assign makes a repeated name keep its last value; the map orders members by
      // name, not by their place in the text.
      open_.back().members.insert_or_assign(std::move(keys_.back()), std::move(value));
    }
    return true;
  }

  std::string_view text_;
  const char* const& furthest_;
  JsonData root_;
  std::vector<JsonData> open_;
  std::vector<std::string> keys_;
  error failure_;
};

// Written as Go's encoding/json writes strings: HTML-safe, with the short
// forms of \b and \f only where the text is meant to be read back as JSON.
constexpr JsonQuoting kQuoted{.htmlSafe = true};
constexpr JsonQuoting kQuotedHex{.shortFormsForBackspaceAndFormFeed = false, .htmlSafe = true};

void AppendNumber(std::string& out, const JsonData& number) {
  if (number.IsIntegerLiteral()) {
    out += number.text;
  } else {
    // Example: "2.0" reads as 2.0 and comes out "2"; "1e21" comes out "1e+21".
    out += ShortestJsonNumber(NumberValue(number.text));
  }
}

// Each line starts with `indent` blanks per level of depth; with indent 4 at depth 2 that is 8
// blanks.
void NewLine(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

void AppendIndented(std::string& out, const JsonData& value, int indent, int depth) {
  switch (value.kind) {
    case JsonData::Kind::Null: out += "null"; return;
    case JsonData::Kind::Bool: out += value.boolean ? "true" : "false"; return;
    case JsonData::Kind::Number: AppendNumber(out, value); return;
    case JsonData::Kind::String: AppendJsonString(out, value.text, kQuoted); return;
    case JsonData::Kind::Array: {
      // Empty containers stay on one line; others put each element on its own line one level
      // deeper and the closing bracket back at the container's depth, so [1,2] with indent 4 at
      // depth 0 becomes "[\n    1,\n    2\n]".
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.items) {
        if (!first) out.push_back(',');
        first = false;
        NewLine(out, indent, depth + 1);
        AppendIndented(out, item, indent, depth + 1);
      }
      NewLine(out, indent, depth);
      out.push_back(']');
      return;
    }
    case JsonData::Kind::Object: {
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [name, item] : value.members) {
        if (!first) out.push_back(',');
        first = false;
        NewLine(out, indent, depth + 1);
        AppendJsonString(out, name, kQuoted);
        out += ": ";
        AppendIndented(out, item, indent, depth + 1);
      }
      NewLine(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

// Declared ahead so that AppendCompactObject, which EncodeJsonObjectCompact also calls directly,
// can recurse into member values.
void AppendCompact(std::string& out, const JsonData& value);

void AppendCompactObject(std::string& out, const JsonData::Members& members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, item] : members) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, name, kQuotedHex);
    out.push_back(':');
    AppendCompact(out, item);
  }
  out.push_back('}');
}

void AppendCompact(std::string& out, const JsonData& value) {
  switch (value.kind) {
    case JsonData::Kind::Null: out += "null"; return;
    case JsonData::Kind::Bool: out += value.boolean ? "true" : "false"; return;
    // The literal is written as read, so "1.50" stays "1.50" and "-0" stays "-0", unlike in the
    // indented form.
    case JsonData::Kind::Number: out += value.text; return;
    case JsonData::Kind::String: AppendJsonString(out, value.text, kQuotedHex); return;
    case JsonData::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.items) {
        if (!first) out.push_back(',');
        first = false;
        AppendCompact(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonData::Kind::Object: AppendCompactObject(out, value.members); return;
  }
}

}  // namespace

// Built once with the limit in its text; Builder's nesting error wraps it with %w, so callers can
// match this cause.
const error ErrJsonTooDeep = Errorf("nested deeper than %d levels", kMaxNestingDepth);

JsonData JsonData::Integer(int64_t value) {
  JsonData v;
  v.kind = Kind::Number;
  v.text = std::to_string(value);
  return v;
}

JsonData JsonData::String(std::string value) {
  JsonData v;
  v.kind = Kind::String;
  v.text = std::move(value);
  return v;
}

JsonData JsonData::Array(std::vector<JsonData> items) {
  JsonData v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

JsonData JsonData::Object() {
  JsonData v;
  v.kind = Kind::Object;
  return v;
}

// The members' comparator std::less<> lets find take the string_view directly, without building a
// std::string.
const JsonData* JsonData::Find(std::string_view name) const {
  if (kind != Kind::Object) return nullptr;
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

bool JsonData::IsIntegerLiteral() const {
  // Only '.', 'e' and 'E' disqualify a number, so "-0" and an integer too long for 64 bits both
  // count as integer literals and are written verbatim.
  return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos;
}

Result<JsonData> ParseJsonData(std::string_view text) {
  // furthest must be declared before builder, which holds a reference to it; it starts at the
  // first character before anything is read.
  const char* furthest = text.data();
  Builder builder(text, furthest);
  // sax_parse runs in strict mode by default, so text left after the first value is reported
  // through parse_error.
  const bool ok = nlohmann::json::sax_parse(ReadingIterator(text.data(), &furthest),
                                            ReadingIterator(text.data() + text.size(), &furthest), &builder);
  // A false result with no recorded cause still yields an error, so the caller never receives an
  // empty tree on failure.
  if (!ok) return builder.failure() ? builder.failure() : New("invalid JSON");
  return std::move(builder.root());
}

std::string EncodeJsonDataCompact(const JsonData& value) {
  std::string out;
  AppendCompact(out, value);
  return out;
}

std::string EncodeJsonObjectCompact(const JsonData::Members& members) {
  std::string out;
  AppendCompactObject(out, members);
  return out;
}

std::string EncodeJsonDataIndented(const JsonData& value, int indent) {
  std::string out;
  AppendIndented(out, value, indent, 0);
  return out;
}

// from_chars leaves value at 0 when the literal does not parse; "-0" gives negative zero.
double NumberValue(std::string_view literal) {
  double value = 0;
  std::from_chars(literal.data(), literal.data() + literal.size(), value);
  return value;
}

std::string ShortestJsonNumber(double value) {
  char buf[64];
  const double magnitude = std::fabs(value);
  // Zero is never written in exponent form; 1e-7 and 1e21 are, while 1e-6 and 999999 stay plain.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  // On a conversion error the result is an empty string.
  std::string out(buf, ec == std::errc() ? end : buf);
  // Exponents are written without a leading zero: 1e-07 becomes 1e-7.
  if (exponent) {
    const size_t e = out.find('e');
    // Only one zero is dropped, the first exponent digit at e+2, right after the sign.
    if (e != std::string::npos && e + 2 < out.size() && out[e + 2] == '0') out.erase(e + 2, 1);
  }
  return out;
}

std::string PlainNumberText(const JsonData& number) {
  // Integer literals skip the double and so keep every digit; others go through fixed notation,
  // e.g. "1e3" gives "1000", and the literal comes back unchanged if the text does not fit the
  // buffer.
  if (number.IsIntegerLiteral()) return number.text;
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, NumberValue(number.text), std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : number.text;
}

}  // namespace quorvex::support
