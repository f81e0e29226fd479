// The helper's command line for automatic discovery, from the job file's
// testDiscovery.args and matrix.os.
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "tunnel/fennickmanager/fennickmanager.h"

namespace quorvex::fennickmanager {

namespace {

// A value as a list element is written: text as it is, a decimal number
// with six decimals, a whole number in decimal, a boolean as a word, and
// anything else in its plain printed form.
std::string Element(const support::Value& value) {
  if (value.IsString()) return value.AsString();
  if (value.IsFloat()) return support::Sprintf("%f", value.AsFloat());
  if (value.IsInt()) return std::to_string(value.AsInt());
  if (value.IsUint()) return std::to_string(value.AsUint());
  if (value.IsBool()) return value.AsBool() ? "true" : "false";
  if (value.IsNull()) return "<nil>";
  std::string out;
  if (value.IsList()) {
    for (const auto& item : value.AsList()) out += (out.empty() ? "" : " ") + Element(item);
    return "[" + out + "]";
  }
  for (const auto& [key, item] : value.AsMap()) out += (out.empty() ? "" : " ") + key + ":" + Element(item);
  return "map[" + out + "]";
}

}  // namespace

support::Result<std::string> FennickManager::FennickCommandBuilder(const support::Context& /*ctx*/,
                                                                   const models::ZentrailYamlConfig& jobModel) {
  std::string command(kHelperName);
  auto args = jobModel.TestDiscovery.find("args");
  if (args != jobModel.TestDiscovery.end() && args->second.IsMap()) {
    // In key order: any stable order serves the helper.
    for (const auto& [key, value] : args->second.AsMap()) {
      std::string text;
      if (value.IsString()) {
        text = key == "query" ? "\"" + value.AsString() + "\"" : value.AsString();
      } else if (value.IsBool()) {
        text = value.AsBool() ? "true" : "false";
      } else if (value.IsList()) {
        for (const auto& item : value.AsList()) text += (text.empty() ? "" : " ") + Element(item);
      } else {
        continue;
      }
      command += " --" + key + "=" + text;
    }
  }
  auto os = jobModel.Matrix.find("os");
  if (os != jobModel.Matrix.end() && !os->second.empty()) command += " --targetOs=" + os->second.back() + " ";
  return command;
}

}  // namespace quorvex::fennickmanager
