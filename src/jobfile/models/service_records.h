// Records that the client exchanges with the service and among its own
// components: the job request and its answer, the project records, what a
// framework runner posts during discovery, one probe of the network scan and
// the differential-upload record. Plain data; their JSON keys are declared in
// the schema (schema.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jobfile/models/records.h"

namespace quorvex::models {

// The JSON body of the job request.
struct ReceptionRequest {
  std::string RepoName;
  std::string TriggerBy;
  std::string TestType;
  std::string TriggerSource;
  std::string JobID;
  bool Performance = false;
  models::Project Project;
  std::optional<models::DifferentialUpload> DifferentialUpload;
  models::StorageConfig StorageConfig;
  // File names of the report configurations; null when no entry names one.
  std::optional<TextList> ConfigPath;
  std::string WhiteLabelProductTag;
};

// The differential-upload settings of a project, embedded in ProjectDetails.
struct DefaultProjectConfig {
  std::string BasePath;
  std::string DigestPath;
  std::string DigestSASURL;

  // The digest link when all three fields are set, otherwise empty.
  std::string GetDigestSASUrl() const;
};

// The project record of the project API and of the job-request answer.
struct ProjectDetails : DefaultProjectConfig {
  std::string ID;
  std::string Name;
  std::string CreatedBy;
  std::string DexAddress;
  ProjectType Type;
};

// The JSON answer of the job request.
struct ReceptionResponse {
  std::string Code;
  std::string Config;
  std::string CucumberContext;
  ReportConfigArray ConfigFile;
  std::string GitDiff;
  std::string AnalyzeResult;
  std::string Error;
  std::string JobID;
  models::ProjectDetails ProjectDetails;
  bool DifferentialUpload = false;
  std::string BlobName;
  std::string RawYaml;
};

// The answer of the project API.
struct ProjectReponse {
  std::string Status;
  models::Project Data;
  std::string Error;
};

// What a framework runner posts to the run-time API server during discovery.
struct DiscoveryRequest {
  bool IsTestNGXmlSuite = false;
  TextList DiscoveredItems;
  TextListMap DiscoveryResults;
};

// One host that the network scan probes; never serialised.
struct NetworkScanInfo {
  std::string URL;
  std::string HostName;
  std::string SuccessMessage;
  std::string ErrorMessage;
};

}  // namespace quorvex::models
