// The processed job file's YAML, and its older shape: the service still reads
// a single runtime or partial report as one mapping rather than a list of one.
#include "foundation/lumber/logger.h"
#include "jobfile/models/schema.h"
#include "jobfile/models/yaml_schema.h"
#include "pipeline/receptionmanager/processed_job_file.h"
#include "pipeline/receptionmanager/reception_manager.h"
#include "support/yaml_codec.h"
#include "support/yaml_emitter.h"

namespace quorvex::receptionmanager {

namespace {

// Replaces the one-entry list under `key` by its entry. `what` names the key
// in the debug lines as they have always read.
std::string SingleEntryToMapping(std::string_view yaml, std::string_view key, size_t count, std::string_view what,
                                 lumber::Logger& logger) {
  if (count != 1) {
    logger.Debugf("number of entries in %s: %v, switching to new yaml format", what, count);
    return std::string(yaml);
  }
  support::Value document;
  auto err = support::FromYaml(yaml, document);
  if (!err && !document.IsMap()) err = support::New("the document is not a mapping");
  if (err) {
    logger.Debugf("error occurred while mapping %s data to older yaml format %v", what, err);
    return std::string(yaml);
  }
  logger.Debugf("only one %s entry detected, mapping it to older yaml format", what);
  auto& map = document.MutableMap();
  auto found = map.find(key);
  if (found == map.end() || !found->second.IsList() || found->second.AsList().size() != 1) {
    logger.Debugf("error occurred while mapping %s data to older yaml format, %v", what,
                  support::New("no single entry under " + std::string(key)));
    return std::string(yaml);
  }
  support::Value single = found->second.AsList().front();
  found->second = std::move(single);
  return support::EmitYaml(document);
}

}  // namespace

std::string MapRuntimeToOlderFormat(std::string_view yaml, const models::ZentrailYamlConfig& job,
                                    lumber::Logger& logger) {
  // "runtimes" in the count line and "runtime" in the others: the lines read
  // as they always have.
  if (job.Runtime.size() != 1) {
    logger.Debugf("number of entries in runtimes: %v, switching to new yaml format", job.Runtime.size());
    return std::string(yaml);
  }
  return SingleEntryToMapping(yaml, "runtime", 1, "runtime", logger);
}

std::string MapPartialReportsToOlderFormat(std::string_view yaml, const models::ZentrailYamlConfig& job,
                                           lumber::Logger& logger) {
  return SingleEntryToMapping(yaml, "partialReports", job.PartialReports.size(), "partialreports", logger);
}

support::Result<std::string> ProcessedJobFileText(const models::ZentrailYamlConfig& job, lumber::Logger& logger) {
  std::string text = support::ToYaml(job);
  text = MapRuntimeToOlderFormat(text, job, logger);
  return MapPartialReportsToOlderFormat(text, job, logger);
}

}  // namespace quorvex::receptionmanager
