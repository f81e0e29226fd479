// What the Java analyzer recognises: artifacts of test frameworks, groups of
// test reporters, and the hosts of public repositories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analyzer/analysis/records.h"

namespace quorvex::java {

struct DepMatch {
  std::string key;   // "junit5", "allure", ...
  std::string type;  // "framework" or "reporter"
};

// Classifies one dependency text ("group:artifact[:version]"). With
// `dropVersion` the text is first cut at its last ":". A framework is known
// by its artifact id alone (the table's rows in order, so an artifact listed
// under two keys gives the first); otherwise a reporter pattern found
// anywhere in the whole text.
std::optional<DepMatch> findDep(std::string_view text, bool dropVersion);

// Whether `host` (a URL's host as parsed, with its port when the URL names
// one) is a well-known public Maven or Gradle repository.
bool IsPublicRepositoryHost(std::string_view host);

// `url` when it parses as a URL with a host that is not a public
// repository's, without its user information; empty otherwise.
std::string PrivateRepository(const std::string& url);

}  // namespace quorvex::java
