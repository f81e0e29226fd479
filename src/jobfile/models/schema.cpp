// The keys of every record, in declaration order, and which fields are left
// out when empty. One table per record serves both YAML and JSON.
#include "jobfile/models/yaml_schema.h"

namespace quorvex::support::schema {

// Each RECORD(T)...END pair defines RecordSchema<models::T>::Fields() as a function-local static
// constexpr array of FieldDesc, returned as a span, so the table is built at compile time and
// shared by every call. Rec names the record so that F and FJ can form member pointers. F repeats
// its key as the JSON key, while FJ gives a separate one; for example, FailFast's maxNumberOfTests
// is MaxFailFastTests in JSON. The indentation after each END is only formatting: every RECORD
// starts a new function, and a table's entry order is the order its keys are written.
#define RECORD(T)                                                \
  std::span<const FieldDesc> RecordSchema<models::T>::Fields() { \
    using Rec = models::T;                                       \
    static constexpr FieldDesc kFields[] = {
// Closes the initializer list, the array and the function, so all of a record's entries must sit
// between its RECORD and END. The comma left before END is a legal trailing comma in an aggregate
// initializer. Because RECORD always prefixes T with models::, aliases such as VMConfig and
// RegionConfig resolve to the region manager's own records.
#define END       \
  }               \
  ;               \
  return kFields; \
  }
// A field whose JSON key is its YAML key.
#define F(M, key, ...) Field<&Rec::M, Rec>(key, key __VA_OPT__(, ) __VA_ARGS__)
// A field with a YAML key and a JSON key of its own.
#define FJ(M, yamlKey, jsonKey, ...) Field<&Rec::M, Rec>(yamlKey, jsonKey __VA_OPT__(, ) __VA_ARGS__)

// kOmit is shorthand for kOmitEmpty. Fields tagged kOmitEmptyYaml or kOmitEmptyJson name one
// format only, and untagged fields carry no omission flag. An empty YAML key with kRestYaml, used
// by Platform and Config, is how Capabilities takes a mapping's remaining keys in YAML while
// staying a named Capabilities field in JSON.
constexpr unsigned kOmit = kOmitEmpty;
// Combines kOmitEmpty with kFlow and is used on the job file's matrix, pre and post. The commands,
// testSuites and yamls lists carry kFlow alone, without the omission flag.
constexpr unsigned kOmitFlow = kOmitEmpty | kFlow;

// ---- commands of the stages ----

RECORD(PreFeatures)
F(Commands, "commands", kFlow), F(MaxRetries, "maxRetries"), F(Shell, "shell"), F(WorkingDirectory, "workingDirectory"),
    END

    RECORD(PostFeatures) F(Commands, "commands", kFlow),
    F(Shell, "shell"), F(WorkingDirectory, "workingDirectory"),
    END

    RECORD(CommandWithName) F(Command, "command"),
    F(Name, "name"),
    END

    RECORD(BackgroundFeatures) F(Commands, "commands"),
    F(Shell, "shell"), F(WorkingDirectory, "workingDirectory"),
    END

    RECORD(GlobalPre) F(Mode, "mode"),
    F(Commands, "commands", kFlow), F(MaxRetries, "maxRetries"), F(Shell, "shell"),
    F(WorkingDirectory, "workingDirectory"), F(Completed, "completed"), F(Runson, "runson"), F(Cache, "cache"),
    F(Type, "type"), F(Location, "location"),
    END

    RECORD(GlobalPost) F(Mode, "mode"),
    F(Commands, "commands", kFlow), F(Shell, "shell"), F(WorkingDirectory, "workingDirectory"),
    F(Completed, "completed"), F(Runson, "runson"),
    END

    RECORD(Local) FJ(Commands, "commands", "Commands", kOmitEmptyYaml),
    END

    RECORD(BeforeAll) FJ(Location, "location", "Location", kOmitEmptyYaml),
    FJ(Type, "type", "Type", kOmitEmptyYaml), F(Local, "local", kOmit),
    END

    RECORD(AfterAll) F(Local, "local", kOmit),
    END

    // ---- inheritance, retries and failure handling ----

    RECORD(BaseParams) F(Yamls, "yamls", kFlow),
    END

    RECORD(RetryOptions) F(ErrorRegexps, "errorRegexps"),
    END

    RECORD(FailFast) FJ(MaxNumberOfTests, "maxNumberOfTests", "MaxFailFastTests"),
    END

    RECORD(ErrorCategorizedReport) F(Enabled, "enabled"),
    END

    // ---- artefacts and reports ----

    RECORD(EmailOpts) F(To, "to"),
    F(MetaInfo, "metaInfo"), F(LinkValidity, "linkValidity"),
    END

    RECORD(UploadArtefactsStruct) F(Name, "name"),
    F(Path, "path"), F(Email, "email"),
    END

    RECORD(PartialReportsOpts) F(Type, "type"),
    F(Location, "location"), F(FrameWork, "frameworkName"), F(Email, "email"), F(ConfigPath, "configPath"),
    F(ConfigPathURL, "configPathURL"),
    END

    // ---- runtimes ----

    RECORD(Addons) F(Name, "name"),
    F(Version, "version"),
    END

    RECORD(Runtime) F(Language, "language"),
    F(Version, "version"), F(Addons, "addons"), F(Opts, "opts"),
    END

    // ---- framework directive ----

    RECORD(ShardMap) F(Name, "name"),
    F(Strategy, "strategy"), F(Values, "values"),
    END

    RECORD(Sharding) F(Mappings, "mappings"),
    END

    RECORD(Attribute) F(Type, "type"),
    F(Values, "values"), F(Conjunction, "conjunction"),
    END

    RECORD(Filter) F(Attributes, "attributes"),
    END

    RECORD(FrameworkArgs) F(AppPath, "appPath"),
    F(TestSuitePath, "testSuitePath"), F(XcTestPlanPath, "xcTestPlanPath"), F(Shards, "shards"), F(Filters, "filters"),
    F(Devices, "devices"), F(DeviceSelectionStrategy, "deviceSelectionStrategy"), F(AppID, "appId"),
    F(TestSuiteAppID, "testSuiteAppId"), F(XcTestPlanID, "xcTestPlanId"), F(Video, "video", kOmit),
    F(DeviceLog, "deviceLog", kOmit), F(NetworkLog, "networkLog", kOmit), F(Network, "network", kOmit),
    F(BuildName, "buildName", kOmit), F(Build, "build", kOmit), F(PrivateCloud, "privateCloud", kOmit),
    F(DedicatedProxy, "dedicatedProxy", kOmit), F(GeoLocation, "geoLocation", kOmit), F(CustomID, "customId", kOmit),
    F(AppURL, "appUrl", kOmit), F(TestSuiteURL, "testSuiteUrl", kOmit), F(AppName, "appName", kOmit),
    F(TestSuiteAppName, "testSuiteAppName", kOmit), F(Region, "region", kOmit),
    F(ReducedFilters, "reducedFilters", kOmit), F(Reservation, "reservation", kOmit),
    F(DisableAnimation, "disableAnimation", kOmit), F(ClearPackageData, "clearPackageData", kOmit),
    F(SingleRunnerInvocation, "singleRunnerInvocation", kOmit), F(GlobalHTTPProxy, "globalHttpProxy", kOmit),
    F(SkipXMLOnRun, "skipXMLOnRun"), F(SkipInstall, "skipInstall"), F(DisableReleaseDevice, "disableReleaseDevice"),
    F(PlatformName, "platformName"), F(IsRealMobile, "isRealMobile"), F(AvoidAppLaunch, "avoidAppLaunch"),
    F(QueueTimeout, "queueTimeout"), F(UninstallPreviousBuild, "uninstallPreviousBuild", kOmitEmptyJson),
    F(Language, "language", kOmitEmptyJson), F(Locale, "locale", kOmitEmptyJson),
    F(PreservedDevice, "preservedDevice", kOmitEmptyJson), F(FixedIP, "fixedIP", kOmitEmptyJson),
    F(ResignApp, "resignApp", kOmitEmptyJson), F(MinorOsVersion, "minorOsVersion", kOmitEmptyJson),
    F(PlaywrightRD, "playwrightRD"), F(MobileDC, "mobileDC"),
    F(SkipUninstallPreviousBuild, "skipUninstallPreviousBuild", kOmitEmptyJson), F(IsVirtualDevice, "isVirtualDevice"),
    F(MitmProxy, "mitmProxy"), F(NetworkHar, "networkHar"), F(Artifacts, "artifacts"), F(OtherApps, "otherApps"),
    END

    RECORD(Browser) F(Name, "name"),
    F(Version, "version"), F(DesiredCapability, "desiredCapability"), F(OS, "os"),
    END

    RECORD(PlanFeatures) F(PDF, "pdf"),
    F(PieChart, "pieChart"), F(Email, "email"), F(ProvarManager, "provarManager"),
    END

    RECORD(Build) F(SecretsPassword, "secretsPassword"),
    F(TestEnvironment, "testEnvironment"), F(SalesforceMetadataCache, "salesforceMetadataCache"),
    F(TestOutputlevel, "testOutputlevel"), F(StopTestRunOnError, "stopTestRunOnError"), F(PlanFeatures, "planFeatures"),
    F(ExcludeCallableTestCases, "excludeCallableTestCases"),
    END

    RECORD(AdditionalArgs) F(GenerateBuild, "generateBuild"),
    F(BuildFilePath, "buildFile"), F(DiscoveryLevel, "discoveryLevel"), F(LicenseKeyName, "licenseKeyName"),
    F(DiscoveryCommand, "discoveryCommand"), F(Browsers, "browsers"), F(Discovery, "discovery"), F(Build, "build"),
    F(ShardTests, "shardTests"), F(AntVersion, "antVersion"), F(GlobalCapability, "globalCapability"),
    F(RunnerCommand, "runnerCommand"), F(ProjectPath, "projectPath"),
    F(MapCloudOptionToQZOption, "mapCloudOptionToQZOption", kOmit),
    END

    RECORD(ToscaLicense) F(User, "user"),
    F(Password, "password"), F(CloudServerID, "cloudServerID"),
    END

    RECORD(ToscaProject) F(Type, "type"),
    F(DB, "db"), F(User, "user"), F(Password, "password"), F(BranchPrefix, "branchPrefix"),
    F(ConnectionString, "connectionString"),
    END

    RECORD(ToscaArgs) F(License, "license"),
    F(Project, "project"), F(Pre, "pre"), F(ExecutionEntriesToList, "executionEntryToList"),
    F(DiscoveryObject, "discoveryObject"), F(SplitOn, "splitOn"), F(ProjectID, "projectID"),
    END

    RECORD(Framework) F(Name, "name"),
    F(Flags, "flags"), F(DiscoveryFlags, "discoveryFlags"), F(DiscoveryMode, "discoveryMode"),
    F(DiscoveryType, "discoveryType"), F(RunnerFlags, "runnerFlags"), F(WorkingDirectory, "workingDirectory"),
    F(IsTestNGXMLSuite, "isTestNGXMLSuite"), F(DefaultReports, "defaultReports"), F(Args, "args", kOmit),
    F(AdditionalArgs, "additional_args"), F(LicenseKey, "licenseKey"),
    FJ(UserDefineDiscovery, "userdefinediscovery", "UserDefineDiscovery"), F(ToscaArgs, "toscaArgs"),
    F(Version, "version"), F(DownloadURL, "downloadURL"), F(BaseCommand, "baseCommand"),
    END

    // ---- Cypress options ----

    RECORD(GlimraCaps) F(GlimraProjectName, "glimraProjectName"),
    F(GlimraProjectKey, "glimraProjectKey"), F(GlimraBuildName, "glimraBuildName"), F(GlimraBaseline, "glimraBaseline"),
    F(GlimraCompare, "glimraCompare"), F(GlimraOptions, "glimraOptions"),
    END

    RECORD(CypressOps) F(Build, "build"),
    F(Tags, "tags"), F(Network, "network"), F(BuildTags, "buildTags"), F(GeoLocation, "geoLocation"), F(Name, "name"),
    F(Performance, "performance"), F(DedicatedProxy, "dedicatedProxy"), F(GeoLocationVendor, "geoLocationVendor"),
    F(RunOnNx, "runOnNx"), F(GlimraCaps, "glimraCaps"), F(Har, "har"), F(FullHar, "fullHar"),
    F(Accessibility, "accessibility"), F(AccessibilityWcagVersion, "accessibilityWcagVersion"),
    F(AccessibilityBestPractice, "accessibilityBestPractice"), F(AccessibilityNeedsReview, "accessibilityNeedsReview"),
    END

    // ---- code source, project and uploads ----

    RECORD(SourcePayload) FJ(Platform, "platform", "Platform", kOmitEmptyYaml),
    FJ(Link, "link", "Link", kOmitEmptyYaml), FJ(Ref, "ref", "Ref", kOmitEmptyYaml),
    FJ(AccessToken, "accessToken", "AccessToken", kOmitEmptyYaml), FJ(Commit, "commit", "Commit", kOmitEmptyYaml),
    FJ(VerifySSL, "verifySSL", "VerifySSL", kOmitEmptyYaml),
    FJ(GitProvider, "gitProvider", "GitProvider", kOmitEmptyYaml),
    FJ(UseTunnel, "useTunnel", "UseTunnel", kOmitEmptyYaml), FJ(UseAuth, "useAuth", "UseAuth", kOmitEmptyYaml),
    END

    RECORD(DifferentialUpload) F(Enabled, "enabled"),
    F(TTLHours, "ttlHours"), F(ForcedDisabled, "forcedDisabled"),
    END

    RECORD(Project) F(ID, "id"),
    F(Name, "name"), F(Type, "type"),
    END

    RECORD(BuildConfig) F(BuildName, "buildName"),
    F(BuildPrefix, "buildPrefix"),
    END

    // ---- load tests ----

    RECORD(JMeterConfig) F(Region, "region"),
    F(Platform, "platform"), F(Users, "users"), F(Duration, "duration"), F(Iterations, "iterations"),
    F(RampUp, "rampup"), F(URL, "url"), F(JMXFilepath, "jmx"), F(SplitCSV, "splitcsv"),
    END

    RECORD(Performance) F(Type, "type"),
    F(Rate, "rate"), F(Count, "count"), F(TestNamePrefix, "testNamePrefix"), F(JMeterConfigs, "jmeter"),
    END

    // ---- platforms and hosts ----

    RECORD(Platform) FJ(OS, "os", "OS"),
    FJ(BrowserName, "browserName", "BrowserName"), FJ(BrowserVersion, "browserVersion", "BrowserVersion"),
    FJ(DeviceName, "deviceName", "DeviceName"), FJ(PlatformOS, "platformOS", "PlatformOS"),
    FJ(PlatformVersion, "platformVersion", "PlatformVersion"), FJ(IsRealDevice, "isRealDevice", "IsRealDevice"),
    FJ(IsAppAutomation, "isAppAutomation", "IsAppAutomation"), FJ(Capabilities, "", "Capabilities", kRestYaml),
    END

    RECORD(Config) FJ(Capabilities, "", "Capabilities", kRestYaml),
    END

    RECORD(PlatformConfig) FJ(Platform, "platform", "Platform"),
    FJ(Config, "config", "Config"),
    END

    RECORD(DomainMapping) F(Host, "host"),
    F(IP, "ip"),
    END

    // ---- data files ----

    RECORD(DataJSONAttributeFilter) F(Key, "key"),
    F(Values, "values"),
    END

    RECORD(DataJSONFilters) F(Attributes, "attributes"),
    F(Query, "query"),
    END

    RECORD(DataJSONBuilder) F(Path, "path"),
    F(Index, "index"), F(Filters, "filters"),
    END

    // ---- region configuration ----

    RECORD(VMConfig) FJ(Region, "region", "Region"),
    FJ(Platform, "platform", "Platform"), FJ(OS, "os", "OS"), FJ(QueueName, "queueName", "QueueName"),
    END

    RECORD(StorageConfig) F(Region, "region"),
    F(Enabled, "enabled"), F(Name, "name"), F(Platform, "platform"),
    END

    RECORD(RegionConfig) F(VM, "vm"),
    F(Storage, "storage"),
    END

    // ---- the job file ----

    RECORD(ZentrailYamlConfig) F(Version, "version"),
    FJ(User, "user", "User"), FJ(Key, "key", "Key"), F(Base, "base", kOmit), F(Matrix, "matrix", kOmitFlow),
    F(TestSuits, "testSuites", kFlow), F(Pre, "pre", kOmitFlow), F(PreDirectives, "preDirectives"),
    F(Post, "post", kOmitFlow), F(PostDirectives, "postDirectives"), F(Env, "env", kOmit),
    F(JobLabel, "jobLabel", kOmit), F(Runson, "runson", kOmit), F(AutoSplit, "autosplit", kOmit),
    F(Concurrency, "concurrency", kOmit), F(TestDiscoverer, "testDiscoverer", kOmit),
    F(TestDiscovery, "testDiscovery", kOmit), F(TestDiscoveryResult, "testDiscoveryResult", kOmit),
    F(TestDiscoveryResult2D, "testDiscoveryResult2D", kOmit),
    F(TestDiscoveryResultMap, "testDiscoveryResultMap", kOmit), F(TestRunnerCommand, "testRunnerCommand", kOmit),
    F(GlobalTimeout, "globalTimeout", kOmit), F(Vars, "vars", kOmit), F(Tunnel, "tunnel", kOmit),
    F(TunnelOpts, "tunnelOpts", kOmit), F(TunnelNames, "tunnelNames", kOmit),
    F(TestSuiteTimeout, "testSuiteTimeout", kOmit), F(TestSuiteStep, "testSuiteStep", kOmit),
    F(CacheDirectories, "cacheDirectories", kOmit), F(CacheKey, "cacheKey", kOmit),
    F(RetryOnFailure, "retryOnFailure", kOmit), F(Tests, "tests", kOmit), F(Shell, "shell", kOmit),
    F(Debug, "debug", kOmit), F(Executor, "executor", kOmit), F(MaxRetries, "maxRetries", kOmit),
    F(RetryOptions, "retryOptions", kOmit), F(SkipOnError, "skipOnError", kOmit), F(Upload, "upload", kOmit),
    F(DataJSONPath, "dataJsonPath", kOmit), F(DataJSONBuilder, "dataJsonBuilder", kOmit),
    F(LimitConcurrency, "limitConcurrency", kOmit), F(Strict, "strict", kOmit), F(JobID, "jobID", kOmit),
    F(MergeArtifacts, "mergeArtifacts", kOmit), F(StripParentDirectory, "stripParentDirectory", kOmit),
    FJ(TaskIdentifierInNonConflictingArtefacts, "taskIdentifierInNonConflictingArtefacts",
       "TaskIdentifierInNonConflictingArtefacts", kOmitEmptyYaml),
    F(UploadArtefacts, "uploadArtefacts", kOmit),
    F(TaskIdentifierInNonConflictingArtifacts, "taskIdentifierInNonConflictingArtifacts", kOmit),
    F(UploadArtifacts, "uploadArtifacts", kOmit),
    F(GenerateArtifactAfterEveryStage, "generateArtifactAfterEveryStage", kOmit),
    F(FrameworkStatusOnly, "frameworkStatusOnly", kOmit), F(Parallelism, "parallelism", kOmit),
    F(MacParallelism, "macParallelism", kOmit), F(LinuxParallelism, "linuxParallelism", kOmit),
    F(WinParallelism, "winParallelism", kOmit), F(MacTestRunnerCommand, "macTestRunnerCommand", kOmit),
    F(TestRunnerExecutor, "testRunnerExecutor", kOmit), F(WinTestRunnerCommand, "winTestRunnerCommand", kOmit),
    F(LinuxTestRunnerCommand, "linuxTestRunnerCommand", kOmit), F(WorkingDirectory, "workingDirectory", kOmit),
    F(CodeDirectory, "codeDirectory", kOmit), F(Report, "report", kOmit), F(PartialReports, "partialReports", kOmit),
    F(ErrorCategorizedReport, "errorCategorizedReport", kOmit),
    F(OverrideTestResultOnStage, "overrideTestResultOnStage", kOmit), F(SmartGrid, "smartGrid", kOmit),
    F(CacheTestURL, "cacheTestURL", kOmit), F(StrictCache, "strictCache", kOmit), F(AfterAll, "afterAll", kOmit),
    F(Runtime, "runtime", kOmit), F(Image, "image", kOmit), F(Framework, "framework"),
    F(CypressOps, "cypressOps", kOmit), F(Cypress, "cypress"), F(BetaFeature, "betaFeature", kOmit),
    F(TestType, "testType", kOmit), F(TriggerSource, "triggerSource", kOmit), F(FailFast, "failFast", kOmit),
    F(SkipArtifactStageIfNoTest, "skipArtifactStageIfNoTest", kOmit), F(BeforeAll, "beforeAll", kOmit),
    F(CombineTasksInMatrixMode, "combineTasksInMatrixMode"),
    F(CaptureScreenRecordingForScenarios, "captureScreenRecordingForScenarios"),
    F(MaxRetriesPreSteps, "maxRetriesPreSteps"), F(TriggerMode, "triggerMode"),
    F(SourcePayload, "sourcePayload", kOmit), F(QuickRunMode, "quickRunMode", kOmit), F(InstaMode, "instaMode", kOmit),
    F(ItafMode, "itafMode", kOmit), F(ExclusionMatrix, "exclusionMatrix", kOmit), F(Performance, "performance", kOmit),
    F(CaptureCSVResult, "captureCSVResult", kOmit), F(HostsOverride, "hostsOverride", kOmit),
    F(MatrixEnvPrefix, "matrixEnvPrefix", kOmit), F(CollectLocalGitData, "collectLocalGitData", kOmitEmptyJson),
    F(ScenarioCommandStatusOnly, "scenarioCommandStatusOnly", kOmit), F(Background, "background", kOmit),
    F(BackgroundDirectives, "backgroundDirectives", kOmit), F(DynamicAllocation, "dynamicAllocation"),
    F(Appium, "appium"), F(PlatformConfig, "platformConfig"), F(DifferentialUpload, "differentialUpload"),
    F(Project, "project"), F(Meta, "meta"), F(AlwaysRunPostSteps, "alwaysRunPostSteps"),
    F(ErrorCategorizedOnFailureOnly, "errorCategorizedOnFailureOnly"),
    F(TestDiscoveryResultV3, "testDiscoveryResultV3"), F(StorageType, "storageType"),
    F(BuildConfig, "buildConfig", kOmit), F(LocalHTTPProxy, "localHTTPProxy"), F(RegionConfig, "regionConfig"),
    F(WaitForArtefactsUpload, "waitForArtefactsUpload"), F(UnzipPayload, "unzipPayload"),
    FJ(ProjectPath, "projectpath", "project_file"), F(AccessibilityJob, "accessibilityJob"), F(GlobalPre, "globalPre"),
    F(GlobalPost, "globalPost"), F(SlackChannel, "slackChannel"), F(AfterEachScenario, "afterEachScenario", kOmit),
    F(AfterEachScenarioDirectives, "afterEachScenarioDirectives", kOmit),
    F(WhiteLabelProductTag, "whiteLabelProductTag"),
    END

    RECORD(YamlPreProcessPayload) F(Vars, "vars", kOmit),
    F(Strict, "strict", kOmit), F(Base, "base", kOmit),
    END

    // ---- service records ----

    RECORD(ReceptionRequest) F(RepoName, "repo_name"),
    F(TriggerBy, "trigger_by"), F(TestType, "test_type"), F(TriggerSource, "trigger_source"), F(JobID, "jobID"),
    F(Performance, "performance"), F(Project, "project"), F(DifferentialUpload, "differentialUpload", kOmit),
    F(StorageConfig, "storageConfig"), F(ConfigPath, "configPath", kNullWhenEmptyJson),
    F(WhiteLabelProductTag, "white_label_product_tag", kOmit),
    END

    RECORD(ProjectDetails) F(ID, "id", kOmit),
    F(Name, "name"), F(CreatedBy, "created_by", kOmit), F(DexAddress, "dexAddress", kOmit), F(Type, "type", kOmit),
    F(BasePath, "basePath"), F(DigestPath, "digestPath"), F(DigestSASURL, "digestSASURL"),
    END

    RECORD(ReceptionResponse) F(Code, "code"),
    F(Config, "config"), F(CucumberContext, "cucumber_context"), F(ConfigFile, "config_file"), F(GitDiff, "git_diff"),
    F(AnalyzeResult, "analyze_result"), F(Error, "error"), F(JobID, "jobId"), F(ProjectDetails, "projectDetails"),
    F(DifferentialUpload, "differentialUpload"), F(BlobName, "blobName"), F(RawYaml, "raw_yaml"),
    END

    RECORD(ProjectReponse) F(Status, "status"),
    F(Data, "data"), F(Error, "error", kOmit),
    END

    RECORD(DiscoveryRequest) F(IsTestNGXmlSuite, "testNGXMLSuite"),
    F(DiscoveredItems, "discoveredItems"), F(DiscoveryResults, "discoveryResultMap"), END

#undef RECORD
#undef END
#undef F
#undef FJ

}  // namespace quorvex::support::schema
