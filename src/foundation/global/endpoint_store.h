// The store behind the endpoint tables: entries split into a replaceable host
// and a fixed path, the built-in definitions and the one lock that guards
// them. Internal to this package; other packages read through global.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

namespace quorvex::global::detail {

// A text that every copy shares: a hosts file gives one host to many
// entries, and a copy of it in each would cost its size again and again.
class SharedText {
 public:
  SharedText(std::string text = {}) : text_(std::make_shared<const std::string>(std::move(text))) {}  // NOLINT
  operator const std::string&() const { return *text_; }                                              // NOLINT
  const std::string& str() const { return *text_; }
  size_t find(std::string_view what) const { return text_->find(what); }
  std::string substr(size_t pos, size_t n = std::string::npos) const { return text_->substr(pos, n); }

 private:
  std::shared_ptr<const std::string> text_;
};

inline std::string operator+(const SharedText& a, const std::string& b) {
  return a.str() + b;
}
inline std::string operator+(const std::string& a, const SharedText& b) {
  return a + b.str();
}

// One entry: a replaceable host part followed by a fixed path. Entries whose
// URL carries user information get "%s:%s@" put in after the host's scheme.
// Literal entries (the tunnel environment names) hold no host at all.
struct Entry {
  SharedText host;
  std::string path;
  bool userInfo = false;
  bool literal = false;

  std::string Render() const {
    if (literal || !userInfo) return host + path;
    const auto scheme = host.find("://");
    if (scheme == std::string::npos) return "%s:%s@" + host + path;
    return host.substr(0, scheme + 3) + "%s:%s@" + host.substr(scheme + 3) + path;
  }
};

inline Entry At(std::string host, std::string path = "") {
  return Entry{std::move(host), std::move(path), false, false};
}

using EnvEntries = std::map<std::string, Entry, std::less<>>;
using KeyEntries = std::map<std::string, Entry, std::less<>>;
using EnvKeyEntries = std::map<std::string, KeyEntries, std::less<>>;

struct Tables {
  std::map<std::string, EnvEntries, std::less<>> service;
  std::map<std::string, EnvKeyEntries, std::less<>> downloads;
  std::string devFrontendHostTemplate;
};

// Every table as built into this executable.
Tables BuiltIn();

struct Store {
  std::shared_mutex mu;
  Tables tables = BuiltIn();
};

// The process's one store, built at first use.
Store& TheStore();

}  // namespace quorvex::global::detail
