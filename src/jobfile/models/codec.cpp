/*
 * Defines the four YAML and JSON codec templates as thin forwards to the shared schema layer. It
 * then instantiates them explicitly for each model type in the list below. Callers include only
 * the header's declarations, so each conversion they use links only if its type appears in that
 * list.
 */
#include "jobfile/models/codec.h"

#include "jobfile/models/schema.h"

namespace quorvex::models {

namespace schema = support::schema;

// The decode options reach the schema layer only through schema::ContextOf; the encoders take no
// options at all.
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
  // The indent is passed through unchanged, so a negative value keeps the header's one-line form.
  return schema::ToJsonText(value, indent);
}

// Each use emits all four functions for one type. A new record used with FromYaml, ToYaml,
// FromJson or ToJson elsewhere fails to link until a line for it is added here.
#define QVX_MODELS_CODEC(T)                                                      \
  template support::error FromYaml<T>(std::string_view, T&, const DecodeOptions&); \
  template std::string ToYaml<T>(const T&);                                      \
  template support::error FromJson<T>(std::string_view, T&, const DecodeOptions&); \
  template std::string ToJson<T>(const T&, int);

// Every record of the model and every value type.
QVX_MODELS_CODEC(PreFeatures)
QVX_MODELS_CODEC(PostFeatures)
QVX_MODELS_CODEC(CommandWithName)
QVX_MODELS_CODEC(BackgroundFeatures)
QVX_MODELS_CODEC(GlobalPre)
QVX_MODELS_CODEC(GlobalPost)
QVX_MODELS_CODEC(Local)
QVX_MODELS_CODEC(BeforeAll)
QVX_MODELS_CODEC(AfterAll)
QVX_MODELS_CODEC(BaseParams)
QVX_MODELS_CODEC(RetryOptions)
QVX_MODELS_CODEC(FailFast)
QVX_MODELS_CODEC(ErrorCategorizedReport)
QVX_MODELS_CODEC(EmailOpts)
QVX_MODELS_CODEC(UploadArtefactsStruct)
QVX_MODELS_CODEC(PartialReportsOpts)
QVX_MODELS_CODEC(Addons)
QVX_MODELS_CODEC(Runtime)
QVX_MODELS_CODEC(ShardMap)
QVX_MODELS_CODEC(Sharding)
QVX_MODELS_CODEC(Attribute)
QVX_MODELS_CODEC(Filter)
QVX_MODELS_CODEC(FrameworkArgs)
QVX_MODELS_CODEC(Browser)
QVX_MODELS_CODEC(PlanFeatures)
QVX_MODELS_CODEC(Build)
QVX_MODELS_CODEC(AdditionalArgs)
QVX_MODELS_CODEC(ToscaLicense)
QVX_MODELS_CODEC(ToscaProject)
QVX_MODELS_CODEC(ToscaArgs)
QVX_MODELS_CODEC(Framework)
QVX_MODELS_CODEC(GlimraCaps)
QVX_MODELS_CODEC(CypressOps)
QVX_MODELS_CODEC(SourcePayload)
QVX_MODELS_CODEC(DifferentialUpload)
QVX_MODELS_CODEC(Project)
QVX_MODELS_CODEC(BuildConfig)
QVX_MODELS_CODEC(JMeterConfig)
QVX_MODELS_CODEC(Performance)
QVX_MODELS_CODEC(Platform)
QVX_MODELS_CODEC(Config)
QVX_MODELS_CODEC(PlatformConfig)
QVX_MODELS_CODEC(DomainMapping)
QVX_MODELS_CODEC(DataJSONAttributeFilter)
QVX_MODELS_CODEC(DataJSONFilters)
QVX_MODELS_CODEC(DataJSONBuilder)
QVX_MODELS_CODEC(VMConfig)
QVX_MODELS_CODEC(StorageConfig)
QVX_MODELS_CODEC(RegionConfig)
QVX_MODELS_CODEC(ZentrailYamlConfig)
QVX_MODELS_CODEC(YamlPreProcessPayload)
QVX_MODELS_CODEC(ReceptionRequest)
QVX_MODELS_CODEC(ProjectDetails)
QVX_MODELS_CODEC(ReceptionResponse)
QVX_MODELS_CODEC(ProjectReponse)
QVX_MODELS_CODEC(DiscoveryRequest)
QVX_MODELS_CODEC(DifferentialUploadMetaData)
QVX_MODELS_CODEC(SafeBool)
QVX_MODELS_CODEC(ReferenceBool)
QVX_MODELS_CODEC(AltGlobalPre)
QVX_MODELS_CODEC(AltGlobalPost)
QVX_MODELS_CODEC(Runtimes)
QVX_MODELS_CODEC(PartialReportsArray)
QVX_MODELS_CODEC(ReportConfigArray)

#undef QVX_MODELS_CODEC

}  // namespace quorvex::models
