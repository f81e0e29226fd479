// A JSON document kept as written where it matters for a round trip: numbers
// keep their literal text, so an integer of any length comes back exactly and
// only a number with a fraction or an exponent is ever read as a double.
// Objects hold their members by name in byte order; a repeated name keeps its
// last value.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::support {

struct JsonData {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a number's literal, or a string's value
  using Members = std::map<std::string, JsonData, std::less<>>;
  std::vector<JsonData> items;
  Members members;

  static JsonData Integer(int64_t value);
  static JsonData String(std::string value);
  static JsonData Array(std::vector<JsonData> items = {});
  static JsonData Object();

  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }
  // The member `name` of an object; nullptr when absent or not an object.
  const JsonData* Find(std::string_view name) const;
  // A number written without a fraction or an exponent.
  bool IsIntegerLiteral() const;
};

// The cause ParseJsonData wraps when a document nests deeper than 512 levels.
extern const error ErrJsonTooDeep;

// Decodes a whole JSON document. A syntax error, trailing text, a number
// beyond the double range or nesting deeper than 512 levels is an error.
Result<JsonData> ParseJsonData(std::string_view text);

// The document as compact text with every number exactly as it was read,
// members in byte order, and each control character other than \n, \r and \t
// written as \u00XX; "<", ">" and "&" as in EncodeJsonDataIndented.
std::string EncodeJsonDataCompact(const JsonData& value);
// The members as one compact JSON object, written as EncodeJsonDataCompact does.
std::string EncodeJsonObjectCompact(const JsonData::Members& members);

// The document as indented text: `indent` blanks per level, members in byte
// order, no line break at the end; "<", ">" and "&" inside texts written as
// \u003c, \u003e and \u0026. Integers are written as they were read; other
// numbers in the shortest form that reads back as the same double (2.0 gives
// 2, 1e21 gives 1e+21).
std::string EncodeJsonDataIndented(const JsonData& value, int indent = 4);

// A number in its shortest plain decimal form: an integer literal as written,
// any other number through double (1.0 and 1e0 give "1", 0.5 gives "0.5").
std::string PlainNumberText(const JsonData& number);

// The shortest text that reads back as `value`, in JSON's form: plain decimal
// for magnitudes from 1e-6 up to 1e21, exponent form (e-7, e+21) outside.
std::string ShortestJsonNumber(double value);

// The double value of a number's literal (0 when it is not one).
double NumberValue(std::string_view literal);

}  // namespace quorvex::support
