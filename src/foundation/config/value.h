// The values of the configuration layers and their conversions. A file gives
// typed values (texts, numbers, switches, lists, sections), the environment
// gives texts, flags give their own type; each field reads the value as the
// kind it needs, the way a loosely typed settings store does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/value.h"

namespace quorvex::config {

// A setting's value is the program's one dynamic value. Map keys of values
// read from a settings file are in lower case.
using Value = support::Value;

// Texts read as switches by the usual true and false words; anything else,
// and any value that is not a switch, number or text, is false.
bool ToBool(const Value& v);
// Texts read by number syntax; a text that is no number is 0.
int64_t ToInt(const Value& v);
std::string ToString(const Value& v);
// A list item by item; a single text split at white space.
std::vector<std::string> ToStringList(const Value& v);

// The value at a dotted key, letters case ignored. Keys that themselves hold
// dots ("LogConfig.FileLevel" in a flat file) are found too.
const Value* Lookup(const Value& root, std::string_view dottedKey);

// Configuration file readers by extension. An extension we cannot read
// (among them "hcl") is an error, as is a file that does not parse.
support::Result<Value> ParseConfigText(std::string_view text, std::string_view extension);
// Reads only a regular file of at most kMaxStartupFileBytes.
support::Result<Value> ReadConfigFile(const std::string& path);

// True for a failure of ReadConfigFile that refuses the file rather than
// finding it malformed: not a regular file, too large, or a breached cap of
// the reader (nesting, alias expansion).
bool IsRefusedFile(const support::error& err);

// The extensions sought for the configuration file, in order.
const std::vector<std::string>& ConfigExtensions();

}  // namespace quorvex::config
