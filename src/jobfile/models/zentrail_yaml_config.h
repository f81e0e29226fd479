// ZentrailYamlConfig: the in-memory model of the YAML job file, holding every
// top-level key of the file and the values that the client computes for the
// service before it uploads the processed file. One model exists per run; the
// loader creates it and every manager shares it by reference. It has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobfile/models/records.h"
#include "jobfile/models/value_types.h"
#include "support/error.h"
#include "support/value.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"
#include "support/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::models {

struct ZentrailYamlConfig {
  std::string Version;
  std::string User;
  std::string Key;
  BaseParams Base;
  TextListMap Matrix;
  TextList TestSuits;
  TextList Pre;
  models::PreFeatures PreDirectives;
  TextList Post;
  models::PostFeatures PostDirectives;
  TextMap Env;
  TextList JobLabel;
  std::string Runson;
  bool AutoSplit = false;
  int64_t Concurrency = 0;
  std::string TestDiscoverer;
  AnyMap TestDiscovery;
  TextList TestDiscoveryResult;
  std::vector<TextList> TestDiscoveryResult2D;
  TextListMap TestDiscoveryResultMap;
  std::string TestRunnerCommand;
  int64_t GlobalTimeout = 0;
  AnyMap Vars;
  ReferenceBool Tunnel;
  AnyMap TunnelOpts;
  TextList TunnelNames;
  int64_t TestSuiteTimeout = 0;
  int64_t TestSuiteStep = 0;
  TextList CacheDirectories;
  std::string CacheKey;
  bool RetryOnFailure = false;
  TextList Tests;
  std::string Shell;
  bool Debug = false;
  std::string Executor;
  std::optional<int64_t> MaxRetries;
  models::RetryOptions RetryOptions;
  bool SkipOnError = false;
  TextList Upload;
  TextList DataJSONPath;
  std::optional<models::DataJSONBuilder> DataJSONBuilder;
  bool LimitConcurrency = false;
  bool Strict = false;
  std::string JobID;
  bool MergeArtifacts = false;
  bool StripParentDirectory = false;
  bool TaskIdentifierInNonConflictingArtefacts = false;
  std::vector<UploadArtefactsStruct> UploadArtefacts;
  bool TaskIdentifierInNonConflictingArtifacts = false;
  std::vector<UploadArtefactsStruct> UploadArtifacts;
  bool GenerateArtifactAfterEveryStage = false;
  bool FrameworkStatusOnly = false;
  int64_t Parallelism = 0;
  int64_t MacParallelism = 0;
  int64_t LinuxParallelism = 0;
  int64_t WinParallelism = 0;
  std::string MacTestRunnerCommand;
  std::string TestRunnerExecutor;
  std::string WinTestRunnerCommand;
  std::string LinuxTestRunnerCommand;
  std::string WorkingDirectory;
  std::string CodeDirectory;
  bool Report = false;
  PartialReportsArray PartialReports;
  models::ErrorCategorizedReport ErrorCategorizedReport;
  bool OverrideTestResultOnStage = false;
  bool SmartGrid = false;
  bool CacheTestURL = false;
  bool StrictCache = false;
  AltGlobalPost AfterAll;
  Runtimes Runtime;
  std::string Image;
  models::Framework Framework;
  std::optional<models::CypressOps> CypressOps;
  bool Cypress = false;
  AnyMap BetaFeature;
  models::TestType TestType;
  models::TriggerSource TriggerSource;
  models::FailFast FailFast;
  std::optional<bool> SkipArtifactStageIfNoTest;
  AltGlobalPre BeforeAll;
  bool CombineTasksInMatrixMode = false;
  bool CaptureScreenRecordingForScenarios = false;
  int64_t MaxRetriesPreSteps = 0;
  bool TriggerMode = false;
  models::SourcePayload SourcePayload;
  bool QuickRunMode = false;
  bool InstaMode = false;
  bool ItafMode = false;
  std::vector<TextListMap> ExclusionMatrix;
  std::optional<models::Performance> Performance;
  bool CaptureCSVResult = false;
  std::vector<DomainMapping> HostsOverride;
  bool MatrixEnvPrefix = false;
  bool CollectLocalGitData = false;
  bool ScenarioCommandStatusOnly = false;
  TextList Background;
  BackgroundFeatures BackgroundDirectives;
  bool DynamicAllocation = false;
  ReferenceBool Appium;
  std::optional<models::PlatformConfig> PlatformConfig;
  std::optional<models::DifferentialUpload> DifferentialUpload;
  models::Project Project;
  AnyMap Meta;
  bool AlwaysRunPostSteps = false;
  bool ErrorCategorizedOnFailureOnly = false;
  TextList TestDiscoveryResultV3;
  std::string StorageType;
  std::optional<models::BuildConfig> BuildConfig;
  std::string LocalHTTPProxy;
  models::RegionConfig RegionConfig;
  bool WaitForArtefactsUpload = false;
  bool UnzipPayload = false;
  std::string ProjectPath;
  bool AccessibilityJob = false;
  models::GlobalPre GlobalPre;
  models::GlobalPost GlobalPost;
  std::string SlackChannel;
  TextList AfterEachScenario;
  BackgroundFeatures AfterEachScenarioDirectives;
  std::string WhiteLabelProductTag;

  // ---- accessors ----

  // `version` is exactly "0.0", "0.1", "0.2" or "0.3".
  bool IsPointZero() const { return Version == "0.0"; }
  bool IsPointOne() const { return Version == "0.1"; }
  bool IsPointTwo() const { return Version == "0.2"; }
  bool IsPointThree() const { return Version == "0.3"; }
  // `runson` is exactly "${matrix.os}".
  bool IsRunsonMatrixOS() const { return Runson == "${matrix.os}"; }
  // A matrix with at least one key together with autosplit.
  bool IsHybridMode() const { return !Matrix.empty() && AutoSplit; }
  bool IsJMeter() const { return Performance.has_value() && Performance->Type == "jmeter"; }
  // testDiscovery.dependentScenariosJsonPaths holds a non-empty list.
  bool IsDependentScenariosEnabled() const;

  // tunnelOpts.testsPerTunnel when it holds an integer, else 10.
  int64_t GetTestsPerTunnel() const;
  // The number of tunnel instances for the run, at most 10.
  int GetTunnelCount(int64_t testsPerTunnel) const;
  // The first named tunnel, or one random 16-letter name made by `randSeq`
  // (the random-sequence helper of the file utilities) when none is named.
  TextList GetTunnelNames(const std::function<std::string(int)>& randSeq) const;
  TextList GetTunnelNames() const;

  // Tests of version-0.3 files when there are any, else the summed lengths of
  // the rows of testDiscoveryResult2D.
  int TotalDiscoveredTests() const;
  // One stage per data file, one for runtimes, one for `pre`, plus one.
  int TotalPreStagesPerTask() const;
  int TotalPostStagesPerTask() const { return Post.empty() ? 0 : 1; }

  // Appends one row per flat discovered test to testDiscoveryResult2D.
  void ConvertToTestDiscoveryV2();

  // (an artefact name refers to a matrix key, a name holds an unmatched
  // reference).
  std::pair<bool, bool> HasVariableArtefactName() const;

  // Warns that screenshots cannot be downloaded for the Espresso and XCUI
  // frameworks.
  void WarnUnsupportedCapability(lumber::Logger& logger, const terminal::TerminalHelper& terminal) const;

  // Prints the execution plan through the logger at info level, values in
  // colour. With captureCSVResult it first appends the "performanceStats"
  // artefact, which then travels in the uploaded job file (once per call: the
  // pipeline prints once per run). Credentials inside URLs are masked.
  void PrettyPrint(lumber::Logger& logger, const terminal::TerminalHelper& terminal);

  // Puts the Slack channel into `env` and tells the service, through
  // `requester`, to notify it about the job; a failed call is logged and the
  // run goes on. `env` is created even when no channel is set.
  void SetCustomSlackChannel(const support::Context& ctx, const config::Config& settings, lumber::Logger& logger,
                             requests::Requester& requester, const std::string& jobID);
};

// The pre-pass of the job file: variables, strictness and base files.
struct YamlPreProcessPayload {
  AnyMap Vars;
  bool Strict = false;
  BaseParams Base;

  // A variable's value as a list of texts (see the decided forms in the .cpp).
  TextList VarsWithBackwardSupport(const std::string& name) const;
  // Every variable through VarsWithBackwardSupport.
  std::map<std::string, TextList> AllVarsWithBackwardSupport() const;
  // Each list of texts stored back as a value.
  static AnyMap OldVars(const std::map<std::string, TextList>& vars);
};

// The loader's result of one inheritance step; never serialised.
struct YamlConfigWithErr {
  ZentrailYamlConfig* YamlConfig = nullptr;  // not owned
  support::error Err;
};

}  // namespace quorvex::models
