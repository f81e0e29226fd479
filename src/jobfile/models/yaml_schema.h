// The YAML codecs of the model's value types with rules of their own. With
// this header a .cpp file reads and writes any record of the model as YAML
// through support::FromYaml and support::ToYaml. Heavy (yaml-cpp): never
// include this from a header.
#pragma once

#include <string>
#include <vector>

#include "jobfile/models/schema.h"
#include "support/yaml_codec.h"

namespace quorvex::support::schema {

template <>
struct YamlCodec<models::SafeBool> {
  static std::string TypeName() { return "SafeBool"; }
  static error FromYaml(const YAML::Node& n, models::SafeBool& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::SafeBool& v, bool) { return YamlOut::Bool(v.Value); }
  static bool IsZero(const models::SafeBool& v) { return !v.Value; }
};

template <>
struct YamlCodec<models::ReferenceBool> {
  // A null gives the empty record (no value, no type).
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return "ReferenceBool"; }
  static error FromYaml(const YAML::Node& n, models::ReferenceBool& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::ReferenceBool& v, bool);
  static bool IsZero(const models::ReferenceBool& v) { return v.Value.IsNull() && v.Type.empty(); }
};

// beforeAll / afterAll: written like globalPre / globalPost, read with the
// extra `local` shape.
template <>
struct YamlCodec<models::AltGlobalPre> {
  using Base = YamlCodec<models::GlobalPre>;
  static std::string TypeName() { return "GlobalPre"; }
  static error FromYaml(const YAML::Node& n, models::AltGlobalPre& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::AltGlobalPre& v, bool flow) { return Base::ToYaml(v, flow); }
  static bool IsZero(const models::AltGlobalPre& v) { return Base::IsZero(v); }
};

template <>
struct YamlCodec<models::AltGlobalPost> {
  using Base = YamlCodec<models::GlobalPost>;
  static std::string TypeName() { return "GlobalPost"; }
  static error FromYaml(const YAML::Node& n, models::AltGlobalPost& out, const DecodeContext& ctx);
  static YamlOut ToYaml(const models::AltGlobalPost& v, bool flow) { return Base::ToYaml(v, flow); }
  static bool IsZero(const models::AltGlobalPost& v) { return Base::IsZero(v); }
};

// A list type that YAML may also give as one item.
template <class L, class Item>
struct YamlOneOrManyCodec {
  using List = std::vector<Item>;
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return YamlCodec<List>::TypeName(); }
  static error FromYaml(const YAML::Node& n, L& out, const DecodeContext& ctx) {
    List items;
    if (YamlCodec<List>::FromYaml(n, items, ctx) == nullptr) {
      out.assign(items.begin(), items.end());
      return nullptr;
    }
    Item one{};
    QVX_TRY(DecodeYaml(n, one, ctx));
    out.assign(1, std::move(one));
    return nullptr;
  }
  static YamlOut ToYaml(const L& v, bool flow) { return YamlCodec<List>::ToYaml(v, flow); }
  static bool IsZero(const L& v) { return v.empty(); }
};

template <>
struct YamlCodec<models::Runtimes> : YamlOneOrManyCodec<models::Runtimes, models::Runtime> {};

template <>
struct YamlCodec<models::PartialReportsArray>
    : YamlOneOrManyCodec<models::PartialReportsArray, models::PartialReportsOpts> {};

// config_file is a list in YAML.
template <>
struct YamlCodec<models::ReportConfigArray> {
  using List = std::vector<std::string>;
  static constexpr bool kNullClears = true;
  static std::string TypeName() { return YamlCodec<List>::TypeName(); }
  static error FromYaml(const YAML::Node& n, models::ReportConfigArray& out, const DecodeContext& ctx) {
    return YamlCodec<List>::FromYaml(n, out, ctx);
  }
  static YamlOut ToYaml(const models::ReportConfigArray& v, bool flow) { return YamlCodec<List>::ToYaml(v, flow); }
  static bool IsZero(const models::ReportConfigArray& v) { return v.empty(); }
};

// cypressOps is read from YAML through its JSON form, so its JSON keys and the
// JSON rule of SafeBool apply to YAML too.
template <>
struct YamlCodec<models::CypressOps> : YamlRecordCodec<models::CypressOps> {
  static error FromYaml(const YAML::Node& n, models::CypressOps& out, const DecodeContext& ctx);
};

// regionConfig may be a bare list of machines.
template <>
struct YamlCodec<models::RegionConfig> : YamlRecordCodec<models::RegionConfig> {
  static error FromYaml(const YAML::Node& n, models::RegionConfig& out, const DecodeContext& ctx);
};

}  // namespace quorvex::support::schema
