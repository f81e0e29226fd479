// The texts of the job file's validation rules, one table per rule group, so
// that they can be read side by side. The failures of the rules are
// "ERR::YML::VAL" errors whose message is "Invalid yaml content: " followed
// by the rule text here; texts marked as log lines are logged at the level
// named and never fail; a text marked as an extra follows its rule's failure
// as the reason for it.
#pragma once

#include <string_view>

namespace quorvex::yamlconfigmanager::texts {

// ---- order and general rules ----

inline constexpr std::string_view kNoTrackLocalAfterAll =
    "[Warning]: NoTrackJob is set to true and afterAll mode is local. AfterAll will not be executed.";  // warning
// A failure text with no placeholder, so the message is the same whatever the version string was.
inline constexpr std::string_view kInvalidVersion = "Invalid version found in .quorvex.yaml";
inline constexpr std::string_view kPayloadLinkRequired =
    "Link is required in case of git mode in quorvex yaml config file";
// The executor rule uses three texts: this one logged as an error, kExecutorValue logged at debug
// with the rejected executor in its %s, then kInvalidExecutor as the failure itself.
inline constexpr std::string_view kExecutorLogged = "Invalid executor provided in .quorvex.yaml";  // error line
inline constexpr std::string_view kExecutorValue = "Invalid executor found : %s";                  // debug line
inline constexpr std::string_view kInvalidExecutor = "Invalid executor passed in yaml file";
// Though it stands before kInvalidUpload, this extra is the reason that follows that failure;
// kUploadValue logs the rejected filename at debug.
inline constexpr std::string_view kUploadReason = "Regexp not allowed in upload mentioned in .quorvex.yaml";  // extra
inline constexpr std::string_view kUploadValue = "Invalid upload filename found : %s";                        // debug
inline constexpr std::string_view kInvalidUpload = "Invalid upload filename passed in yaml file";
// Only a warning: the job goes on with zero retries rather than failing.
inline constexpr std::string_view kNoRetries =
    "retryOnFailure was given as true in config file but number of retries is specified as 0!! No retries will be "
    "made.";  // warning
// Ends with a space so the version can be appended directly after it.
inline constexpr std::string_view kRunsonRequired = "Unable to infer runson, runson is required for version ";
// The "${matrix.os}" is literal message text, not a printf placeholder, so no argument fills it.
inline constexpr std::string_view kMatrixOSRequired =
    "Unable to infer matrix.os, matrix.os value(s) is(are) required for runson: ${matrix.os}";
// Zero fails as well as any negative count.
inline constexpr std::string_view kMaxNumberOfTests = "maxNumberofTests should be greater than 0";
// Time-out warnings: the cap of 150 min without a preference, else the
// organisation's preference.
inline constexpr std::string_view kSuiteTimeoutCap =
    "Please ensure the value of testSuiteTimeout is set within %d min. Overriding the specified value to %d min.";
// Differs from kSuiteTimeoutCap only in its capital T, which is how the two cases can be told
// apart in the log; both take two integers in the order they stand.
inline constexpr std::string_view kSuiteTimeoutPreference =
    "Please ensure the value of TestSuiteTimeout is set within %d min. Overriding the specified value to %d min.";
inline constexpr std::string_view kGlobalTimeoutCap =
    "Please ensure the value of globalTimeout is set within %d min. Overriding the specified value to %d min.";
// An alias, so a global timeout over the organisation's preference logs the same words as one over
// the cap, and the message alone cannot tell the two apart; kSuiteStepPreference does the same for
// the step.
inline constexpr std::string_view kGlobalTimeoutPreference = kGlobalTimeoutCap;
inline constexpr std::string_view kSuiteStepCap =
    "Please ensure the value of testSuiteStep is set within %d min. Overriding the specified value to %d min.";
inline constexpr std::string_view kSuiteStepPreference = kSuiteStepCap;
// Any testRunnerExecutor other than "bat" fails with this text.
inline constexpr std::string_view kTestRunnerExecutor = "only supported value for testRunnerExecutor is bat";
// Only the pair fails; either option alone passes this rule.
inline constexpr std::string_view kPayloadAndDiffUpload =
    "source payload and differential upload cannot both be enabled";
// The artefact-name rule logs this as an error, then fails with kInvalidArtefactName.
inline constexpr std::string_view kArtefactNameLogged = "invalid variable name for artefacts passed.";  // error line
inline constexpr std::string_view kInvalidArtefactName = "invalid variable artefacts name provided";
inline constexpr std::string_view kArtefactComboLogged =
    "invalid combination passed with variable artefacts name.";  // error line
// Its two %v placeholders take the autosplit and combineTasksInMatrixMode values, in that order,
// before kArtefactCombo fails the rule.
inline constexpr std::string_view kArtefactComboValues =
    "values passed - autosplit: %v and combineTasksInMatrixMode: %v";  // debug line
inline constexpr std::string_view kArtefactCombo =
    "cannot have variable artefacts name with autosplit and combineTasksInMatrixMode";

// ---- framework directive and test type ----

inline constexpr std::string_view kFrameworkNameRequired =
    "framework name is required under framework directive Version: 0.2";
// Framework rules: each text is a failure on its own, with no logged or debug companion.
inline constexpr std::string_view kInvalidDiscoveryMode = "Invalid discovery mode provided in framework directive";
inline constexpr std::string_view kInvalidAppPath = "Invalid App Path provided";
inline constexpr std::string_view kAppRequired = "AppPath or AppId is required in case of real devices";
inline constexpr std::string_view kInvalidTestSuitePath = "Invalid TestSuite Path provided";
inline constexpr std::string_view kTestSuiteRequired =
    "TestSuiteAppPath or TestSuiteAppId is required in case of real devices";
inline constexpr std::string_view kInvalidXcTestPlanPath = "Invalid XcTestPlan Path provided";
inline constexpr std::string_view kInvalidShardStrategy = "Invalid Strategy provided for sharding";
inline constexpr std::string_view kEmptyShardValues = "Values in shard mappings cannot be empty";
// An empty value fails first with kEmptyShardValues; a non-empty one without the
// "ClassName/TestName" shape fails here.
inline constexpr std::string_view kInvalidShardValue =
    "Invalid Value found in shard mapping. Values must be in the form of \"ClassName/TestName\"";
inline constexpr std::string_view kXcuiDevices = "Devices cannot be empty in case of XCUI framework";
inline constexpr std::string_view kEspressoDevices = "Devices cannot be empty in case of Espresso framework";
// Appium and the raw framework accept the same three systems, but the texts are worded
// differently, so the message shows which rule failed.
inline constexpr std::string_view kAppiumOS = "Invalid OS provided. Valid values - ios, android, linux";
inline constexpr std::string_view kReservation = "Reservation is only supported for dynamic allocation";
inline constexpr std::string_view kInvalidRegion = "Invalid Region provided. Valid values - us, eu, ap";
inline constexpr std::string_view kPlatformNameRequired = "PlatformName is required in case of raw framework";
inline constexpr std::string_view kRawOS = "Invalid OS provided. Valid values - ios, android or linux";
// The rejected testType value opens the message through its %s.
inline constexpr std::string_view kInvalidTestType = "%s is an invalid value provided for testType.";

// ---- test discovery of version 0.1 ----

inline constexpr std::string_view kInvalidMode = "Invalid value for mode provided under testDiscovery directive";
// The type, the command key, a non-empty command and the args are each checked separately, each
// with its own failure text.
inline constexpr std::string_view kTypeRequired =
    "type key is required under testDiscovery directive in auto split mode for Version: 0.1";
inline constexpr std::string_view kCommandRequired =
    "Command key is required under testDiscovery directive in auto split mode for Version: 0.1";
inline constexpr std::string_view kEmptyCommand =
    "Test discovery command cannot be empty in auto split mode for Version: 0.1";
inline constexpr std::string_view kArgsRequired =
    "fennick args are required under testDiscovery directive in auto split mode for Version: 0.1";
inline constexpr std::string_view kInvalidType = "Invalid value for type provided under testDiscovery directive";
// Fails only when neither autosubset=true nor a range is given; either one alone is enough.
inline constexpr std::string_view kSubsetRequired = "Either of autosubset=true or range must be provided";
inline constexpr std::string_view kOffsetAboveLimit = "Offset cannot be greater than limit in range";
// The range bounds are checked separately: offset must be at least 0 and limit at least -1, then
// offset must not pass limit.
inline constexpr std::string_view kNegativeOffset = "Value of offset should be greater than or equal to 0";
inline constexpr std::string_view kLimitBelowMinusOne = "Value of limit should be greater than or equal to -1";
// The offset and limit are logged at debug as integers.
inline constexpr std::string_view kOffsetValue = "Value of offset is %d";  // debug line
inline constexpr std::string_view kLimitValue = "Value of limit is %d";    // debug line
// A range that is not a mapping is replaced with these values and only warned about, never failed.
inline constexpr std::string_view kRangeReplaced =
    "range under testDiscovery must be a mapping of offset and limit; using offset 0 and limit -1";  // warning

// ---- operating systems ----

inline constexpr std::string_view kOSListed = "Invalid os name listed in %s";  // error line
inline constexpr std::string_view kOSValue = "Invalid os: %s";                 // debug line
inline constexpr std::string_view kInvalidOS = "Invalid os passed in %s";
// Only a warning: a failed fetch does not fail validation, and %v carries the fetch error.
inline constexpr std::string_view kOSFetchFailed = "Error while fetching supported OS versions from KV: %v";  // warning
// An unmarked rule failure, unlike the warning above it; %v carries the decode error.
inline constexpr std::string_view kOSDecodeFailed = "failed to decode response: %v";

}  // namespace quorvex::yamlconfigmanager::texts
