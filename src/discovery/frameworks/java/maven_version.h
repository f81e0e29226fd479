// The Maven version check that the Maven builders run before anything else:
// `mvn -v` must report at least 3.3.1.
#pragma once

#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"
#include "foundation/execute/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::java {

// The oldest Maven the runner works with; also the version taken when Maven
// cannot be asked.
inline constexpr std::string_view kMinMavenVersion = "3.3.1";

// Compares dotted versions part by part: at the first pair that differs the
// version must be the larger (as whole numbers; a part that is not one is
// compared as text); when all shared parts are equal it must have at least as
// many parts as the floor.
bool checkMavenVersionIsCompatible(std::string_view version, std::string_view floor = kMinMavenVersion);

// The version in the output of `mvn -v`: the third word of the first line
// that starts with "Apache Maven" once terminal colour codes are taken out;
// empty without one.
std::string MavenVersionOf(std::string_view output);

// Runs `mvn -v`; an older Maven is the coded "ERR::INV::MVN". A Maven that
// cannot be run, or prints no version, counts as the floor.
support::error validateMavenVersion(const support::Context& ctx, execute::ProgramRunner& runner,
                                    lumber::Logger& logger);

}  // namespace quorvex::java
