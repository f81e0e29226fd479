#include "jobfile/models/codec.h"

#include "jobfile/models/schema.h"

namespace quorvex::models {

namespace schema = support::schema;

template <class T>
support::error FromYaml(std::string_view text, T& out, const DecodeOptions& options) {
  return schema::FromYamlText(text, out, schema::ContextOf(options));
}

template <class T>
std::string ToYaml(const T& value) {
  return schema::ToYamlText(value);
}

template <class T>
support::error FromJson(std::string_view text, T& out, const DecodeOptions& options) {
  return schema::FromJsonText(text, out, schema::ContextOf(options));
}

template <class T>
std::string ToJson(const T& value, int indent) {
  return schema::ToJsonText(value, indent);
}

#define QVX_MODELS_CODEC(T)                                                      \
  template support::error FromYaml<T>(std::string_view, T&, const DecodeOptions&); \
  template std::string ToYaml<T>(const T&);                                      \
  template support::error FromJson<T>(std::string_view, T&, const DecodeOptions&); \
  template std::string ToJson<T>(const T&, int);

QVX_MODELS_CODEC(ZentrailYamlConfig)
QVX_MODELS_CODEC(YamlPreProcessPayload)
QVX_MODELS_CODEC(SafeBool)
QVX_MODELS_CODEC(ReferenceBool)
QVX_MODELS_CODEC(AltGlobalPre)
QVX_MODELS_CODEC(AltGlobalPost)
QVX_MODELS_CODEC(GlobalPre)
QVX_MODELS_CODEC(GlobalPost)
QVX_MODELS_CODEC(Runtimes)
QVX_MODELS_CODEC(PartialReportsArray)
QVX_MODELS_CODEC(ReportConfigArray)
QVX_MODELS_CODEC(CypressOps)
QVX_MODELS_CODEC(Framework)
QVX_MODELS_CODEC(SourcePayload)
QVX_MODELS_CODEC(PlatformConfig)
QVX_MODELS_CODEC(Platform)
QVX_MODELS_CODEC(RegionConfig)
QVX_MODELS_CODEC(Project)
QVX_MODELS_CODEC(DifferentialUpload)
QVX_MODELS_CODEC(ReceptionRequest)
QVX_MODELS_CODEC(ReceptionResponse)
QVX_MODELS_CODEC(ProjectDetails)
QVX_MODELS_CODEC(ProjectReponse)
QVX_MODELS_CODEC(DiscoveryRequest)
QVX_MODELS_CODEC(DifferentialUploadMetaData)

#undef QVX_MODELS_CODEC

}  // namespace quorvex::models
