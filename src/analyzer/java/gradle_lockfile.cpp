/*
 * Turns a Gradle lock file's text into libraries, keeping only the first line for each name and
 * version pair.
 */
#include "analyzer/java/gradle_lockfile.h"

#include <set>
#include <utility>

#include "support/strings.h"

namespace quorvex::java {

types::Libraries ReadLockFile(std::string_view text) {
  types::Libraries libraries;
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& raw : support::Split(text, '\n')) {
    const std::string line = support::TrimSpace(raw);
    if (line.empty() || line.starts_with("#")) continue;
    const std::vector<std::string> parts = support::Split(line, ':');
    if (parts.size() != 3) continue;
    // The version ends at "=", so "junit:junit:4.13=testCompileClasspath" gives "4.13"; a part
    // without "=" is kept whole because find returns npos.
    std::string version = parts[2].substr(0, parts[2].find('='));
    std::string name = parts[0] + ":" + parts[1];
    if (!seen.insert({name, version}).second) continue;
    types::Library library;
    library.Name = std::move(name);
    library.Version = std::move(version);
    libraries.push_back(std::move(library));
  }
  return libraries;
}

}  // namespace quorvex::java
