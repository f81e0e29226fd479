// Reading and writing the model's records as YAML and JSON documents. The
// keys, their order and which fields are left out when empty come from one
// schema per record, shared by both formats.
#pragma once

#include <string>
#include <string_view>

#include "jobfile/models/records.h"
#include "jobfile/models/service_records.h"
#include "jobfile/models/value_types.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/error.h"

namespace quorvex::models {

struct DecodeOptions {
  // Where `${NAME}` references are read; empty means the process environment.
  EnvLookup lookupEnv;
};

// Decodes a YAML document into `out`. Keys match exactly; unknown keys are
// ignored; fields whose keys are absent keep their values.
template <class T>
support::error FromYaml(std::string_view text, T& out, const DecodeOptions& options = {});

// The record as a YAML document: fields in declaration order, empties left
// out where the record says so, texts quoted when they would read back as
// another type.
template <class T>
std::string ToYaml(const T& value);

// Decodes a JSON document into `out`. Keys match without regard to case;
// unknown keys are ignored; null leaves a field empty.
template <class T>
support::error FromJson(std::string_view text, T& out, const DecodeOptions& options = {});

// The record as JSON, keys in declaration order (generic maps sorted);
// indent < 0 writes one line.
template <class T>
std::string ToJson(const T& value, int indent = -1);

}  // namespace quorvex::models
