// The schema declarations and custom codecs of the model's records, for .cpp
// files that encode or decode them as part of their own records. Heavy
// (yaml-cpp and nlohmann): never include this from a header.
#pragma once

#include <span>
#include <string_view>

#include "jobfile/models/codec.h"
#include "jobfile/models/records.h"
#include "jobfile/models/service_records.h"
#include "jobfile/models/value_types.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/yaml_json_schema.h"

namespace quorvex::support::schema {

#define QVX_MODELS_RECORD(T)                               \
  template <>                                              \
  struct RecordSchema<models::T> {                         \
    static std::string_view Name() { return #T; }          \
    static std::span<const FieldDesc> Fields(); \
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
QVX_MODELS_RECORD(DifferentialUploadMetaData)

#undef QVX_MODELS_RECORD

template <>
struct Codec<models::SafeBool> {
  static std::string TypeName() { return "SafeBool"; }
  static error FromYaml(const YAML::Node& n, models::SafeBool& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::SafeBool& v, bool) { return YamlOut::Bool(v.Value); }
  static bool IsZero(const models::SafeBool& v) { return !v.Value; }
  static error FromJson(const Json& j, models::SafeBool& out, const DecodeContext& ctx);
  static OJson ToJson(const models::SafeBool& v) { return v.Value; }
  static bool IsZeroJson(const models::SafeBool& v) { return !v.Value; }
};

template <>
struct Codec<models::ReferenceBool> {
  // A null gives the empty record (no value, no type).
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "ReferenceBool"; }
  static error FromYaml(const YAML::Node& n, models::ReferenceBool& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::ReferenceBool& v, bool);
  static bool IsZero(const models::ReferenceBool& v) { return v.Value.IsNull() && v.Type.empty(); }
  static error FromJson(const Json& j, models::ReferenceBool& out, const DecodeContext& ctx);
  static OJson ToJson(const models::ReferenceBool& v);
  // A record: never left out of JSON, an empty one is written as null.
  static bool IsZeroJson(const models::ReferenceBool&) { return false; }
};

// beforeAll / afterAll: written like globalPre / globalPost, read with the
// extra `local` shape.
template <>
struct Codec<models::AltGlobalPre> {
  using Base = Codec<models::GlobalPre>;
  static std::string TypeName() { return "GlobalPre"; }
  static error FromYaml(const YAML::Node& n, models::AltGlobalPre& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::AltGlobalPre& v, bool flow) { return Base::ToYaml(v, flow); }
  static bool IsZero(const models::AltGlobalPre& v) { return Base::IsZero(v); }
  static error FromJson(const Json& j, models::AltGlobalPre& out, const DecodeContext& ctx) {
    return Base::FromJson(j, out, ctx);
  }
  static OJson ToJson(const models::AltGlobalPre& v) { return Base::ToJson(v); }
  static bool IsZeroJson(const models::AltGlobalPre& v) { return Base::IsZeroJson(v); }
};

template <>
struct Codec<models::AltGlobalPost> {
  using Base = Codec<models::GlobalPost>;
  static std::string TypeName() { return "GlobalPost"; }
  static error FromYaml(const YAML::Node& n, models::AltGlobalPost& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::AltGlobalPost& v, bool flow) { return Base::ToYaml(v, flow); }
  static bool IsZero(const models::AltGlobalPost& v) { return Base::IsZero(v); }
  static error FromJson(const Json& j, models::AltGlobalPost& out, const DecodeContext& ctx) {
    return Base::FromJson(j, out, ctx);
  }
  static OJson ToJson(const models::AltGlobalPost& v) { return Base::ToJson(v); }
  static bool IsZeroJson(const models::AltGlobalPost& v) { return Base::IsZeroJson(v); }
};

// A list type that YAML (or JSON) may also give as one item.
template <class L, class Item>
struct OneOrManyCodec {
  using List = std::vector<Item>;
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return Codec<List>::TypeName(); }
  static error FromYamlOneOrMany(const YAML::Node& n, L& out, const DecodeContext& ctx) {
    List items;
    if (Codec<List>::FromYaml(n, items, ctx) == nullptr) {
      out.assign(items.begin(), items.end());
      return nullptr;
    }
    Item one{};
    if (auto err = DecodeYaml(n, one, ctx)) return err;
    out.assign(1, std::move(one));
    return nullptr;
  }
  static error FromJsonOneOrMany(const Json& j, L& out, const DecodeContext& ctx) {
    List items;
    if (Codec<List>::FromJson(j, items, ctx) == nullptr) {
      out.assign(items.begin(), items.end());
      return nullptr;
    }
    Item one{};
    if (auto err = Codec<Item>::FromJson(j, one, ctx)) return err;
    out.assign(1, std::move(one));
    return nullptr;
  }
  static YamlOut ToYaml(const L& v, bool flow) { return Codec<List>::ToYaml(v, flow); }
  static bool IsZero(const L& v) { return v.empty(); }
  static OJson ToJson(const L& v) { return Codec<List>::ToJson(v); }
  static bool IsZeroJson(const L& v) { return v.empty(); }
};

template <>
struct Codec<models::Runtimes> : OneOrManyCodec<models::Runtimes, models::Runtime> {
  static error FromYaml(const YAML::Node& n, models::Runtimes& out, const DecodeContext& ctx) {
    return FromYamlOneOrMany(n, out, ctx);
  }
  static error FromJson(const Json& j, models::Runtimes& out, const DecodeContext& ctx) {
    return Codec<List>::FromJson(j, out, ctx);
  }
};

template <>
struct Codec<models::PartialReportsArray> : OneOrManyCodec<models::PartialReportsArray, models::PartialReportsOpts> {
  static error FromYaml(const YAML::Node& n, models::PartialReportsArray& out, const DecodeContext& ctx) {
    return FromYamlOneOrMany(n, out, ctx);
  }
  static error FromJson(const Json& j, models::PartialReportsArray& out, const DecodeContext& ctx) {
    return Codec<List>::FromJson(j, out, ctx);
  }
};

template <>
struct Codec<models::ReportConfigArray> : OneOrManyCodec<models::ReportConfigArray, std::string> {
  static error FromYaml(const YAML::Node& n, models::ReportConfigArray& out, const DecodeContext& ctx) {
    return Codec<List>::FromYaml(n, out, ctx);
  }
  static error FromJson(const Json& j, models::ReportConfigArray& out, const DecodeContext& ctx) {
    return FromJsonOneOrMany(j, out, ctx);
  }
};

// cypressOps is read from YAML through its JSON form, so its JSON keys and the
// JSON rule of SafeBool apply to YAML too.
template <>
struct Codec<models::CypressOps> : RecordCodec<models::CypressOps> {
  static error FromYaml(const YAML::Node& n, models::CypressOps& out, const DecodeContext& ctx);
};

// regionConfig may be a bare list of machines.
template <>
struct Codec<models::RegionConfig> : RecordCodec<models::RegionConfig> {
  static error FromYaml(const YAML::Node& n, models::RegionConfig& out, const DecodeContext& ctx);
};

// The decode context of the given options (the process environment when
// they name no lookup).
DecodeContext ContextOf(const models::DecodeOptions& options);

}  // namespace quorvex::support::schema
