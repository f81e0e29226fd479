/*
 * Holds the Java analyzer's lookup tables and the functions that classify with them: a framework
 * table compared by artifact id, reporter regular expressions built once on first use, and a fixed
 * list of public repository hosts. findDep tries every framework row before any reporter pattern.
 * PrivateRepository parses a URL and keeps it only when its host is not in the public list. Each
 * table is a function-local static, so it is built once on its first call.
 */
#include "analyzer/java/detection_tables.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "analyzer/pom/parser.h"
#include "foundation/httpclient/url.h"
#include "support/strings.h"

namespace quorvex::java {

namespace {

// One coordinate may sit under several keys; "io.cucumber:cucumber-junit" appears under both
// junit4 and cucumber.
struct FrameworkRow {
  std::string_view key;
  std::vector<std::string_view> coordinates;  // group:artifact; only the artifact is compared
};

// Row order decides shared artifacts: findDep returns the first row that matches, so
// "cucumber-junit" always gives "junit4" and never "cucumber".
const std::vector<FrameworkRow>& javaFrameworkCoordinates() {
  static const std::vector<FrameworkRow> table = {
      {"junit4",
       {"junit:junit", "org.junit.vintage:junit-vintage-engine", "io.cucumber:cucumber-junit",
        "net.serenity-bdd:serenity-junit"}},
      {"cucumber",
       {"io.cucumber:cucumber-java", "io.cucumber:cucumber-testng", "io.cucumber:cucumber-junit",
        "io.cucumber:cucumber-junit-platform-engine", "net.serenity-bdd:serenity-cucumber"}},
      {"junit5",
       {"org.junit.jupiter:junit-jupiter-api", "org.junit.jupiter:junit-jupiter-engine",
        "org.junit.jupiter:junit-jupiter", "io.cucumber:cucumber-junit-platform-engine",
        "io.quarkus:quarkus-junit5-internal", "net.serenity-bdd:serenity-junit5"}},
      {"serenity",
       {"net.serenity-bdd:serenity-core", "net.serenity-bdd:serenity-junit", "net.serenity-bdd:serenity-junit5",
        "net.serenity-bdd:serenity-cucumber"}},
      {"testng", {"org.testng:testng", "io.cucumber:cucumber-testng"}},
  };
  return table;
}

// RE2 objects cannot be copied, so each pattern is held through a unique_ptr.
struct ReporterPattern {
  std::string_view key;
  std::unique_ptr<re2::RE2> re;
};

const std::vector<ReporterPattern>& javaReporterPatterns() {
  // An immediately invoked lambda fills the vector, since an initializer list's const elements
  // could not be moved into it.
  static const std::vector<ReporterPattern> table = [] {
    std::vector<ReporterPattern> out;
    // The ".+" needs at least one character after the colon, so
    // "io.qameta.allure:allure-junit5:2.24.0" matches but a bare "io.qameta.allure:" does not.
    out.push_back({"allure", std::make_unique<re2::RE2>(R"(io\.qameta\.allure:.+)")});
    // The coordinate is com.aventstack:extentreports: its group, then its
    // artifact, then a version or nothing.
    out.push_back({"extent", std::make_unique<re2::RE2>(R"(com\.aventstack:extentreports(:|$))")});
    out.push_back({"reportportal", std::make_unique<re2::RE2>(R"(com\.epam\.reportportal:.+)")});
    return out;
  }();
  return table;
}

// The central repository and its mirrors, the Gradle plugin portal, and the
// public repositories of open-source foundations and tool vendors.
constexpr std::string_view kPublicRepositoryHosts[] = {
    "repo.maven.apache.org",
    "repo1.maven.org",
    "central.maven.org",
    "repo.maven.org",
    "maven-central.storage-download.googleapis.com",
    "maven-central-asia.storage-download.googleapis.com",
    "maven-central-eu.storage-download.googleapis.com",
    "maven.google.com",
    "dl.google.com",
    "plugins.gradle.org",
    "plugins-artifacts.gradle.org",
    "repo.gradle.org",
    "services.gradle.org",
    "jcenter.bintray.com",
    "oss.sonatype.org",
    "s01.oss.sonatype.org",
    "repository.apache.org",
    "repository.jboss.org",
    "maven.repository.redhat.com",
    "repo.spring.io",
    "repo.eclipse.org",
    "maven.java.net",
    "download.java.net",
    "repo.jenkins-ci.org",
    "repo.clojars.org",
    "clojars.org",
    "jitpack.io",
    "repo.scala-sbt.org",
    "repo.typesafe.com",
    "packages.atlassian.com",
    "maven.atlassian.com",
    "repo.osgeo.org",
    "maven.pkg.jetbrains.space",
    "packages.jetbrains.team",
    "repo.grails.org",
    "maven.scijava.org",
};
// Adding or removing a host without updating this count stops the build.
static_assert(std::size(kPublicRepositoryHosts) == 36);

}  // namespace

// Traced example: "org.testng:testng:7.8.0" with dropVersion is cut to "org.testng:testng", split
// into ["org.testng", "testng"], and the artifact "testng" matches the testng row, giving
// {"testng", "framework"}.
std::optional<DepMatch> findDep(std::string_view text, bool dropVersion) {
  std::string_view cut = text;
  if (dropVersion) {
    // A text with no colon is left whole.
    if (const size_t colon = cut.rfind(':'); colon != std::string_view::npos) cut = cut.substr(0, colon);
  }
  const std::vector<std::string> parts = support::Split(cut, ':');
  // With fewer than two parts there is no artifact to compare, so only the reporter patterns are
  // tried; "junit:junit" with dropVersion is cut to "junit" and takes this path.
  if (parts.size() >= 2) {
    for (const auto& row : javaFrameworkCoordinates()) {
      for (std::string_view coordinate : row.coordinates) {
        // The group is ignored, so "com.example:testng" also counts as testng.
        if (coordinate.substr(coordinate.find(':') + 1) == parts[1]) return DepMatch{std::string(row.key), "framework"};
      }
    }
  }
  // The reporter patterns see the uncut text, whatever dropVersion cut above.
  const re2::StringPiece whole(text.data(), text.size());
  for (const auto& pattern : javaReporterPatterns()) {
    if (re2::RE2::PartialMatch(whole, *pattern.re)) return DepMatch{std::string(pattern.key), "reporter"};
  }
  return std::nullopt;
}

// The comparison is exact and case-sensitive, so "Repo1.Maven.org" or a host carrying a port such
// as "repo1.maven.org:443" is not found.
bool IsPublicRepositoryHost(std::string_view host) {
  return std::find(std::begin(kPublicRepositoryHosts), std::end(kPublicRepositoryHosts), host) !=
         std::end(kPublicRepositoryHosts);
}

std::string PrivateRepository(const std::string& url) {
  auto parsed = httpclient::ParseURL(url);
  // A URL that fails to parse, has no host, or names a public host gives "".
  if (!parsed.ok() || parsed->host.empty() || IsPublicRepositoryHost(parsed->HostPort())) return "";
  return pom::WithoutUserInfo(url);
}

}  // namespace quorvex::java
