/*
 * Checks and completes the `testDiscovery` map of a job model in place. validateTestDiscovery
 * defaults the mode to static, requires a known mode and, except in remote mode, a known type with
 * the command or args that type needs. For dynamic raw and automatic discovery it hands over to
 * SubsetRules, which settles `autosubset` and may call validateRange. validateRange rewrites
 * `range` as a mapping with integer `offset` and `limit`. Every failure comes back through
 * FailRule with one of the rule texts.
 */
#include "jobfile/yamlconfigmanager/discovery_rules.h"

#include <optional>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/yamlconfigmanager/rule_failure.h"
#include "jobfile/yamlconfigmanager/rule_texts.h"

namespace quorvex::yamlconfigmanager {
namespace {

// Null when the key is absent, so the predicates below can take the result directly.
const support::Value* Entry(const models::AnyMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// False for an absent entry or a non-string value, so a missing mode or type compares unequal to
// every text.
bool IsText(const support::Value* value, std::string_view text) {
  return value != nullptr && value->IsString() && value->AsString() == text;
}

// Only an explicit boolean false counts; absent, true, or a non-bool value such as the string
// "false" does not.
bool IsFalse(const support::Value* value) {
  return value != nullptr && value->IsBool() && !value->AsBool();
}

// An entry of the range mapping that holds a whole number.
std::optional<int64_t> WholeNumber(const support::Value& range, std::string_view key) {
  // A non-integer entry, such as a float or a string, is treated as absent, so the caller fills in
  // its default instead of failing.
  const support::Value* value = range.Find(key);
  if (value == nullptr || !value->IsInt()) return std::nullopt;
  return value->AsInt();
}

// Dynamic discovery needs a subset: all tests split automatically, or a
// range of them.
support::error SubsetRules(models::ZentrailYamlConfig& model, lumber::Logger& logger) {
  models::AnyMap& discovery = model.TestDiscovery;
  const support::Value* autosubset = Entry(discovery, "autosubset");
  const bool hasRange = Entry(discovery, "range") != nullptr;
  // Neither setting is given: every test is split automatically, and the range rules never run.
  if (autosubset == nullptr && !hasRange) {
    discovery["autosubset"] = support::Value(true);
    return nullptr;
  }
  // A range with autosubset absent or false: autosubset is pinned to false so the range governs,
  // and the range is then checked and completed.
  if (hasRange && (autosubset == nullptr || IsFalse(autosubset))) {
    discovery["autosubset"] = support::Value(false);
    return validateRange(model, logger);
  }
  // autosubset false with no range leaves no subset at all. autosubset true passes whether or not
  // a range is present, and any range is then left unchecked.
  if (!hasRange && IsFalse(autosubset)) return FailRule(texts::kSubsetRequired);
  return nullptr;
}

}  // namespace

support::error validateTestDiscovery(models::ZentrailYamlConfig& model, lumber::Logger& logger) {
  // Versions "0.2" and "0.3" skip every rule here, and their map is left exactly as written.
  if (model.IsPointTwo() || model.IsPointThree()) return nullptr;
  models::AnyMap& discovery = model.TestDiscovery;
  // The default is written into the map, so the checks below and later readers always find a mode.
  if (Entry(discovery, "mode") == nullptr) discovery["mode"] = support::Value("static");
  const support::Value* mode = Entry(discovery, "mode");
  if (!IsText(mode, "static") && !IsText(mode, "dynamic") && !IsText(mode, "remote"))
    return FailRule(texts::kInvalidMode);
  const bool remote = IsText(mode, "remote");
  const bool dynamic = IsText(mode, "dynamic");

  const support::Value* type = Entry(discovery, "type");
  // Only remote mode may omit the type; a remote mode with an unrecognised type also passes at the
  // end.
  if (type == nullptr && !remote) return FailRule(texts::kTypeRequired);
  if (IsText(type, "raw")) {
    const support::Value* command = Entry(discovery, "command");
    // Hybrid jobs give their commands per operating system.
    if (command == nullptr && model.Matrix.empty()) return FailRule(texts::kCommandRequired);
    // An explicit empty string fails even when a matrix is present; a command that is not a string
    // passes.
    if (IsText(command, "")) return FailRule(texts::kEmptyCommand);
    return dynamic ? SubsetRules(model, logger) : nullptr;
  }
  if (IsText(type, "automatic")) {
    if (Entry(discovery, "args") == nullptr) return FailRule(texts::kArgsRequired);
    return dynamic ? SubsetRules(model, logger) : nullptr;
  }
  if (!remote) return FailRule(texts::kInvalidType);
  return nullptr;
}

support::error validateRange(models::ZentrailYamlConfig& model, lumber::Logger& logger) {
  // operator[] creates a null entry when the key is absent, and the null branch below treats that
  // like an empty mapping.
  support::Value& range = model.TestDiscovery["range"];
  if (!range.IsMap() && !range.IsNull()) {
    // Neither a mapping nor empty: nothing can be read from it, so it is
    // replaced by the whole range rather than sent on as it was written.
    logger.Warnf(texts::kRangeReplaced);
    range = support::Value::Section();
  }
  std::optional<int64_t> offset = WholeNumber(range, "offset");
  std::optional<int64_t> limit = WholeNumber(range, "limit");
  logger.Debugf(texts::kOffsetValue, offset.value_or(0));
  logger.Debugf(texts::kLimitValue, limit.value_or(0));

  if (offset && limit) {
    // A limit below the offset fails, except for offset 0 with limit -1. For example, offset 5
    // with limit 3 fails, and so does offset 2 with limit -1, since -1 is below 2.
    if (*limit < *offset && !(*offset == 0 && *limit == -1)) return FailRule(texts::kOffsetAboveLimit);
    if (*offset < 0) return FailRule(texts::kNegativeOffset);
    if (*limit < -1) return FailRule(texts::kLimitBelowMinusOne);
  } else if (offset) {
    if (*offset < 0) return FailRule(texts::kNegativeOffset);
    // With only an offset given, the limit takes -1 without the limit-below-offset check. So
    // offset 3 alone passes, though offset 3 with limit -1 written out would fail.
    limit = -1;
  } else if (limit) {
    if (*limit < -1) return FailRule(texts::kLimitBelowMinusOne);
    offset = 0;
  } else {
    offset = 0;
    limit = -1;
  }
  // A null range becomes an empty mapping before the two keys are written; other keys of an
  // existing mapping are kept.
  if (range.IsNull()) range = support::Value::Section();
  range.MutableMap()["offset"] = support::Value(*offset);
  range.MutableMap()["limit"] = support::Value(*limit);
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
