// The entries of a data file (a JSON list of objects) as the data-file check
// reads and writes them. Numbers keep the text they were written with, so a
// 19-digit account number or a long fraction passes into the filtered copy
// exactly as it stood in the user's file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json_data.h"
#include "support/result.h"

namespace quorvex::filevalidator {

// One entry's members by name, written in ascending key order.
using DataEntry = support::JsonData::Members;

// Decodes a data file. A list of objects is required (a null document is an
// empty list, a null item an empty entry); anything else, a syntax error or
// nesting deeper than 512 levels is an error.
support::Result<std::vector<DataEntry>> ParseDataEntries(std::string_view text);

// The entries as one compact JSON array, each object's keys in ascending
// order, with "<", ">" and "&" inside texts written as \u003c, \u003e, \u0026.
std::string EncodeDataEntries(const std::vector<DataEntry>& entries);

}  // namespace quorvex::filevalidator
