#include "analyzer/java/gradle_output.h"

#include "support/json_codec.h"

namespace quorvex::support::schema {

template <>
struct RecordSchema<java::gradleProject> {
  static std::string_view Name() { return "gradleProject"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {
        JsonField<&java::gradleProject::Repos>("repos"),
        JsonField<&java::gradleProject::Deps>("deps"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::java {

support::Result<std::map<std::string, gradleProject>> DecodeGradleProjects(std::string_view text,
                                                                           const support::Context& stop) {
  std::map<std::string, gradleProject> projects;
  // Gradle prints what the user's build files name: refused, as they would be, when not well-formed.
  QVX_TRY(
      support::FromUserJson(text, projects, {.lookupEnv = {}, .maxNesting = support::kMaxNestingDepth, .stop = stop}));
  return projects;
}

}  // namespace quorvex::java
