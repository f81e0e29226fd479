// The nested records of the job file: plain data. Their YAML and JSON keys,
// and which fields are left out when empty, are declared once in the schema
// (schema.cpp), which drives both encodings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/regionmanager/region_config.h"
#include "jobfile/models/value_types.h"
#include "support/value.h"

namespace quorvex::models {

// Named texts of the job file; their accepted values are checked by the
// validation rules, not here.
using Mode = std::string;
using TestType = std::string;
using TriggerSource = std::string;
using DiscoveryType = std::string;
using PayloadPlatformType = std::string;
using PerformanceType = std::string;
using PerformancePlatform = std::string;
using ProjectType = std::string;
using DiscoveryObjectType = std::string;

using AnyMap = std::map<std::string, support::Value>;
using TextMap = std::map<std::string, std::string>;
using TextList = std::vector<std::string>;
using TextListMap = std::map<std::string, TextList>;

// ---- commands of the stages ----

struct PreFeatures {
  TextList Commands;
  int64_t MaxRetries = 0;
  std::string Shell;
  std::string WorkingDirectory;
};

struct PostFeatures {
  TextList Commands;
  std::string Shell;
  std::string WorkingDirectory;
};

struct CommandWithName {
  std::string Command;
  std::string Name;
};

struct BackgroundFeatures {
  std::vector<CommandWithName> Commands;
  std::string Shell;
  std::string WorkingDirectory;
};

// Commands run once before all tasks; the PreFeatures fields sit in the same
// mapping as the record's own.
struct GlobalPre : PreFeatures {
  models::Mode Mode;
  bool Completed = false;
  std::string Runson;
  bool Cache = false;
  std::string Type;
  std::string Location;
};

struct GlobalPost : PostFeatures {
  models::Mode Mode;
  bool Completed = false;
  std::string Runson;
};

// The value of `beforeAll`: a GlobalPre with a decoder of its own that also
// accepts the `local` shape. (Named apart from GlobalPre because a leading
// underscore before a capital is reserved in C++.)
struct AltGlobalPre : GlobalPre {};
// The value of `afterAll`, likewise.
struct AltGlobalPost : GlobalPost {};

struct Local {
  TextList Commands;
};

// The second shape of `beforeAll`.
struct BeforeAll {
  std::string Location;
  std::string Type;
  models::Local Local;
};

// The second shape of `afterAll`.
struct AfterAll {
  models::Local Local;
};

// ---- inheritance, retries and failure handling ----

struct BaseParams {
  TextList Yamls;
};

struct RetryOptions {
  TextList ErrorRegexps;
};

struct FailFast {
  std::optional<int64_t> MaxNumberOfTests;
};

struct ErrorCategorizedReport {
  bool Enabled = false;
};

// ---- artefacts and reports ----

struct EmailOpts {
  TextList To;
  TextList MetaInfo;
  int64_t LinkValidity = 0;
};

struct UploadArtefactsStruct {
  std::string Name;
  TextList Path;
  EmailOpts Email;
};

struct PartialReportsOpts {
  std::string Type;
  std::string Location;
  std::string FrameWork;
  EmailOpts Email;
  std::string ConfigPath;
  std::string ConfigPathURL;
};

// `partialReports`: one mapping or a list of them.
struct PartialReportsArray : std::vector<PartialReportsOpts> {
  using std::vector<PartialReportsOpts>::vector;
};

// `config_file` of the job-request answer: one text or a list of them.
struct ReportConfigArray : std::vector<std::string> {
  using std::vector<std::string>::vector;
};

// ---- runtimes ----

struct Addons {
  std::string Name;
  std::string Version;
};

struct Runtime {
  std::string Language;
  std::string Version;
  std::vector<models::Addons> Addons;
  AnyMap Opts;
};

// `runtime`: one mapping or a list of them.
struct Runtimes : std::vector<Runtime> {
  using std::vector<Runtime>::vector;
};

// ---- framework directive ----

struct ShardMap {
  std::string Name;
  std::string Strategy;
  TextList Values;
};

struct Sharding {
  std::vector<ShardMap> Mappings;
};

struct Attribute {
  std::string Type;
  TextList Values;
  std::string Conjunction;
};

struct Filter {
  std::vector<Attribute> Attributes;
};

struct FrameworkArgs {
  std::string AppPath;
  std::string TestSuitePath;
  std::string XcTestPlanPath;
  Sharding Shards;
  Filter Filters;
  TextList Devices;
  std::string DeviceSelectionStrategy;
  std::string AppID;
  std::string TestSuiteAppID;
  std::string XcTestPlanID;
  std::optional<bool> Video;
  std::optional<bool> DeviceLog;
  bool NetworkLog = false;
  bool Network = false;
  std::string BuildName;
  std::string Build;
  bool PrivateCloud = false;
  bool DedicatedProxy = false;
  std::string GeoLocation;
  std::string CustomID;
  std::string AppURL;
  std::string TestSuiteURL;
  std::string AppName;
  std::string TestSuiteAppName;
  std::string Region;
  TextListMap ReducedFilters;
  std::optional<bool> Reservation;
  bool DisableAnimation = false;
  bool ClearPackageData = false;
  bool SingleRunnerInvocation = false;
  std::optional<bool> GlobalHTTPProxy;
  bool SkipXMLOnRun = false;
  bool SkipInstall = false;
  bool DisableReleaseDevice = false;
  std::string PlatformName;
  std::optional<bool> IsRealMobile;
  bool AvoidAppLaunch = false;
  int64_t QueueTimeout = 0;
  bool UninstallPreviousBuild = false;
  std::string Language;
  std::string Locale;
  bool PreservedDevice = false;
  std::string FixedIP;
  bool ResignApp = false;
  bool MinorOsVersion = false;
  bool PlaywrightRD = false;
  std::optional<bool> MobileDC;
  bool SkipUninstallPreviousBuild = false;
  bool IsVirtualDevice = false;
  bool MitmProxy = false;
  bool NetworkHar = false;
  bool Artifacts = false;
  TextList OtherApps;
};

struct Browser {
  std::string Name;
  std::string Version;
  TextMap DesiredCapability;
  TextList OS;
};

struct PlanFeatures {
  std::string PDF;
  std::string PieChart;
  std::string Email;
  std::string ProvarManager;
};

struct Build {
  std::string SecretsPassword;
  std::string TestEnvironment;
  std::string SalesforceMetadataCache;
  std::string TestOutputlevel;
  std::string StopTestRunOnError;
  std::optional<models::PlanFeatures> PlanFeatures;
  std::string ExcludeCallableTestCases;
};

struct AdditionalArgs {
  bool GenerateBuild = false;
  std::string BuildFilePath;
  std::string DiscoveryLevel;
  std::string LicenseKeyName;
  std::string DiscoveryCommand;
  std::vector<Browser> Browsers;
  TextList Discovery;
  std::optional<models::Build> Build;
  bool ShardTests = false;
  std::string AntVersion;
  TextMap GlobalCapability;
  std::string RunnerCommand;
  std::string ProjectPath;
  std::optional<bool> MapCloudOptionToQZOption;
};

struct ToscaLicense {
  std::string User;
  std::string Password;
  std::string CloudServerID;
};

struct ToscaProject {
  std::string Type;
  std::string DB;
  std::string User;
  std::string Password;
  std::string BranchPrefix;
  std::string ConnectionString;
};

struct ToscaArgs {
  ToscaLicense License;
  ToscaProject Project;
  TextList Pre;
  TextMap ExecutionEntriesToList;
  std::string DiscoveryObject;
  DiscoveryObjectType SplitOn;
  std::string ProjectID;
};

struct Framework {
  std::string Name;
  TextList Flags;
  TextList DiscoveryFlags;
  std::string DiscoveryMode;
  models::DiscoveryType DiscoveryType;
  TextList RunnerFlags;
  std::string WorkingDirectory;
  bool IsTestNGXMLSuite = false;
  bool DefaultReports = false;
  std::optional<FrameworkArgs> Args;
  std::optional<models::AdditionalArgs> AdditionalArgs;
  std::string LicenseKey;
  bool UserDefineDiscovery = false;
  std::optional<models::ToscaArgs> ToscaArgs;
  std::string Version;
  std::string DownloadURL;
  std::string BaseCommand;
};

// ---- Cypress options ----

struct GlimraCaps {
  std::string GlimraProjectName;
  std::string GlimraProjectKey;
  std::string GlimraBuildName;
  SafeBool GlimraBaseline;
  std::string GlimraCompare;
  AnyMap GlimraOptions;
};

struct CypressOps {
  std::string Build;
  TextList Tags;
  SafeBool Network;
  TextList BuildTags;
  std::string GeoLocation;
  std::string Name;
  SafeBool Performance;
  SafeBool DedicatedProxy;
  std::string GeoLocationVendor;
  SafeBool RunOnNx;
  models::GlimraCaps GlimraCaps;
  SafeBool Har;
  SafeBool FullHar;
  SafeBool Accessibility;
  std::string AccessibilityWcagVersion;
  SafeBool AccessibilityBestPractice;
  SafeBool AccessibilityNeedsReview;
};

// ---- code source, project and uploads ----

struct SourcePayload {
  PayloadPlatformType Platform;
  std::string Link;
  std::string Ref;
  std::string AccessToken;
  std::string Commit;
  std::optional<bool> VerifySSL;
  std::string GitProvider;
  bool UseTunnel = false;
  bool UseAuth = false;
};

struct DifferentialUpload {
  bool Enabled = false;
  std::optional<int64_t> TTLHours;
  bool ForcedDisabled = false;
};

struct Project {
  std::string ID;
  std::string Name;
  ProjectType Type;
};

struct BuildConfig {
  std::string BuildName;
  std::string BuildPrefix;
};

// ---- load tests ----

struct JMeterConfig {
  std::string Region;
  PerformancePlatform Platform;
  std::optional<int64_t> Users;
  std::optional<int64_t> Duration;
  std::optional<int64_t> Iterations;
  std::optional<int64_t> RampUp;
  std::optional<std::string> URL;
  std::optional<std::string> JMXFilepath;
  std::optional<bool> SplitCSV;
};

struct Performance {
  PerformanceType Type;
  std::optional<int64_t> Rate;
  std::optional<int64_t> Count;
  std::optional<std::string> TestNamePrefix;
  std::vector<JMeterConfig> JMeterConfigs;
};

// ---- platforms and hosts ----

// One browser or device platform. In YAML every key other than the eight
// named ones lands in Capabilities; in JSON Capabilities is a field.
struct Platform {
  std::string OS;
  std::string BrowserName;
  std::string BrowserVersion;
  std::string DeviceName;
  std::string PlatformOS;
  std::string PlatformVersion;
  bool IsRealDevice = false;
  bool IsAppAutomation = false;
  AnyMap Capabilities;
};

// `config` of `platformConfig`: in YAML all its keys are capabilities.
struct Config {
  AnyMap Capabilities;
};

struct PlatformConfig {
  std::vector<models::Platform> Platform;
  models::Config Config;
};

struct DomainMapping {
  std::string Host;
  std::string IP;
};

// ---- data files ----

struct DataJSONAttributeFilter {
  std::string Key;
  TextList Values;
};

struct DataJSONFilters {
  std::vector<DataJSONAttributeFilter> Attributes;
  std::string Query;
};

struct DataJSONBuilder {
  std::string Path;
  std::string Index;
  std::optional<DataJSONFilters> Filters;
};

// ---- region configuration ----
// The value of `regionConfig`: the region check's own records
// (foundation/regionmanager), which it completes in place.

using VMConfig = regionmanager::VMConfig;
using StorageConfig = regionmanager::StorageConfig;
// Written in YAML either as a bare list of machines or as a mapping with
// `vm` and `storage`.
using RegionConfig = regionmanager::Config;

}  // namespace quorvex::models
