// The schemas of the model's records (their field tables are in
// schema.cpp) and the JSON codecs of the value types with rules of their own.
// With this header a .cpp file reads and writes any record of the model as
// JSON through support::FromServiceJson (or FromUserJson) and
// support::ToJson; reading or writing YAML needs yaml_schema.h as well. Light: no parser headers.
#pragma once

#include <span>
#include <string_view>

#include "jobfile/models/records.h"
#include "jobfile/models/service_records.h"
#include "jobfile/models/value_types.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/json_codec.h"

namespace quorvex::support::schema {

#define QVX_MODELS_RECORD(T)                      \
  template <>                                     \
  struct RecordSchema<models::T> {                \
    static std::string_view Name() { return #T; } \
    static std::span<const FieldDesc> Fields();   \
  };

QVX_MODELS_RECORD(PreFeatures)
QVX_MODELS_RECORD(PostFeatures)
QVX_MODELS_RECORD(CommandWithName)
QVX_MODELS_RECORD(BackgroundFeatures)
QVX_MODELS_RECORD(GlobalPre)
QVX_MODELS_RECORD(GlobalPost)
QVX_MODELS_RECORD(Local)
QVX_MODELS_RECORD(BeforeAll)
QVX_MODELS_RECORD(AfterAll)
QVX_MODELS_RECORD(BaseParams)
QVX_MODELS_RECORD(RetryOptions)
QVX_MODELS_RECORD(FailFast)
QVX_MODELS_RECORD(ErrorCategorizedReport)
QVX_MODELS_RECORD(EmailOpts)
QVX_MODELS_RECORD(UploadArtefactsStruct)
QVX_MODELS_RECORD(PartialReportsOpts)
QVX_MODELS_RECORD(Addons)
QVX_MODELS_RECORD(Runtime)
QVX_MODELS_RECORD(ShardMap)
QVX_MODELS_RECORD(Sharding)
QVX_MODELS_RECORD(Attribute)
QVX_MODELS_RECORD(Filter)
QVX_MODELS_RECORD(FrameworkArgs)
QVX_MODELS_RECORD(Browser)
QVX_MODELS_RECORD(PlanFeatures)
QVX_MODELS_RECORD(Build)
QVX_MODELS_RECORD(AdditionalArgs)
QVX_MODELS_RECORD(ToscaLicense)
QVX_MODELS_RECORD(ToscaProject)
QVX_MODELS_RECORD(ToscaArgs)
QVX_MODELS_RECORD(Framework)
QVX_MODELS_RECORD(GlimraCaps)
QVX_MODELS_RECORD(CypressOps)
QVX_MODELS_RECORD(SourcePayload)
QVX_MODELS_RECORD(DifferentialUpload)
QVX_MODELS_RECORD(Project)
QVX_MODELS_RECORD(BuildConfig)
QVX_MODELS_RECORD(JMeterConfig)
QVX_MODELS_RECORD(Performance)
QVX_MODELS_RECORD(Platform)
QVX_MODELS_RECORD(Config)
QVX_MODELS_RECORD(PlatformConfig)
QVX_MODELS_RECORD(DomainMapping)
QVX_MODELS_RECORD(DataJSONAttributeFilter)
QVX_MODELS_RECORD(DataJSONFilters)
QVX_MODELS_RECORD(DataJSONBuilder)
QVX_MODELS_RECORD(VMConfig)
QVX_MODELS_RECORD(StorageConfig)
QVX_MODELS_RECORD(RegionConfig)
QVX_MODELS_RECORD(ZentrailYamlConfig)
QVX_MODELS_RECORD(YamlPreProcessPayload)
QVX_MODELS_RECORD(ReceptionRequest)
QVX_MODELS_RECORD(ProjectDetails)
QVX_MODELS_RECORD(ReceptionResponse)
QVX_MODELS_RECORD(ProjectReponse)
QVX_MODELS_RECORD(DiscoveryRequest)

#undef QVX_MODELS_RECORD

template <>
struct JsonCodec<models::SafeBool> {
  static std::string TypeName() { return "SafeBool"; }
  static error FromJson(const Json& j, models::SafeBool& out, const DecodeContext& ctx);
  static void ToJson(const models::SafeBool& v, Json& out) { JsonCodec<bool>::ToJson(v.Value, out); }
  static bool IsZeroJson(const models::SafeBool& v) { return !v.Value; }
};

template <>
struct JsonCodec<models::ReferenceBool> {
  static std::string TypeName() { return "ReferenceBool"; }
  static error FromJson(const Json& j, models::ReferenceBool& out, const DecodeContext& ctx);
  static void ToJson(const models::ReferenceBool& v, Json& out);
  // A record: never left out of JSON, an empty one is written as null.
  static bool IsZeroJson(const models::ReferenceBool&) { return false; }
};

// beforeAll / afterAll: JSON reads and writes them as globalPre / globalPost.
template <>
struct JsonCodec<models::AltGlobalPre> {
  using Base = JsonCodec<models::GlobalPre>;
  static std::string TypeName() { return "GlobalPre"; }
  static error FromJson(const Json& j, models::AltGlobalPre& out, const DecodeContext& ctx) {
    return Base::FromJson(j, out, ctx);
  }
  static void ToJson(const models::AltGlobalPre& v, Json& out) { Base::ToJson(v, out); }
  static bool IsZeroJson(const models::AltGlobalPre& v) { return Base::IsZeroJson(v); }
};

template <>
struct JsonCodec<models::AltGlobalPost> {
  using Base = JsonCodec<models::GlobalPost>;
  static std::string TypeName() { return "GlobalPost"; }
  static error FromJson(const Json& j, models::AltGlobalPost& out, const DecodeContext& ctx) {
    return Base::FromJson(j, out, ctx);
  }
  static void ToJson(const models::AltGlobalPost& v, Json& out) { Base::ToJson(v, out); }
  static bool IsZeroJson(const models::AltGlobalPost& v) { return Base::IsZeroJson(v); }
};

// A list type written as a list; L is a list of Item under its own name.
template <class L, class Item>
struct JsonListCodec {
  using List = std::vector<Item>;
  static std::string TypeName() { return JsonCodec<List>::TypeName(); }
  static error FromJson(const Json& j, L& out, const DecodeContext& ctx) {
    return JsonCodec<List>::FromJson(j, out, ctx);
  }
  static void ToJson(const L& v, Json& out) { JsonCodec<List>::ToJson(v, out); }
  static bool IsZeroJson(const L& v) { return v.empty(); }
};

template <>
struct JsonCodec<models::Runtimes> : JsonListCodec<models::Runtimes, models::Runtime> {};

template <>
struct JsonCodec<models::PartialReportsArray> : JsonListCodec<models::PartialReportsArray, models::PartialReportsOpts> {
};

// config_file may also be a single text.
template <>
struct JsonCodec<models::ReportConfigArray> : JsonListCodec<models::ReportConfigArray, std::string> {
  static error FromJson(const Json& j, models::ReportConfigArray& out, const DecodeContext& ctx) {
    List items;
    if (JsonCodec<List>::FromJson(j, items, ctx) == nullptr) {
      out.assign(items.begin(), items.end());
      return nullptr;
    }
    std::string one;
    QVX_TRY(JsonCodec<std::string>::FromJson(j, one, ctx));
    out.assign(1, std::move(one));
    return nullptr;
  }
};

}  // namespace quorvex::support::schema
