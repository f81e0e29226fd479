// Helpers shared by the job-file tests.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/test_paths.h"
#include "support/json_codec.h"
#include "support/record_schema.h"
#include "support/yaml_codec.h"

namespace quorvex::models::test_util {

inline std::string FixturePath(std::string_view name) {
  std::string path = quorvex::testing::SourceDir();
  path += "/tests/fixtures/jobfile/";
  path += name;
  return path;
}

inline std::string ReadFixture(std::string_view name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A decode context whose environment is exactly `vars`.
inline support::DecodeContext WithEnv(std::map<std::string, std::string> vars) {
  support::DecodeContext ctx;
  ctx.lookupEnv = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  return ctx;
}

}  // namespace quorvex::models::test_util

// The codecs and helpers every model test uses, by their short names.
namespace quorvex::models {
using support::FromServiceJson;
using support::FromYaml;
using support::ToJson;
using support::ToYaml;
using test_util::ReadFixture;
using test_util::WithEnv;
}  // namespace quorvex::models
