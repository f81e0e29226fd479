#include "analyzer/pom/parser.h"

#include <algorithm>
#include <deque>
#include <filesystem>

#include "platform/read_file.h"
#include "support/defer.h"
#include "support/format.h"

namespace quorvex::pom {

namespace fs = std::filesystem;

namespace {

// What analysing one POM yields.
struct AnalysisResult {
  bool found = false;  // false for a POM that was not there
  std::string filePath{};
  Artifact artifact{};
  std::vector<Artifact> dependencies{};
  std::vector<PomDependency> dependencyManagement{};
  Properties properties{};
  std::vector<std::string> modules{};
};

// A chain that leads back to itself or runs too deep; never taken for a
// missing parent.
struct ChainError {
  std::string text;
  std::string Error() const { return text; }
};

bool IsPlaceholder(const std::string& text) {
  return text.starts_with("${") && text.ends_with("}");
}

std::string Clean(const fs::path& path) {
  return path.lexically_normal().generic_string();
}

// "a -> b -> c" from `items[from..]` and `last`.
std::string Chain(const std::vector<std::string>& items, size_t from, const std::string& last) {
  std::string out;
  for (size_t i = from; i < items.size(); ++i) out += items[i] + " -> ";
  return out + last;
}

const PomDependency* Find(const std::vector<PomDependency>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const PomDependency& d) { return d.Name() == name; });
  return it == entries.end() ? nullptr : &*it;
}

// The entries of both lists, the first per name winning.
std::vector<PomDependency> MergeDependencyManagements(const std::vector<PomDependency>& first,
                                                      const std::vector<PomDependency>& second) {
  std::vector<PomDependency> out;
  for (const auto* list : {&first, &second}) {
    for (const auto& entry : *list) {
      if (!Find(out, entry.Name())) out.push_back(entry);
    }
  }
  return out;
}

// Pushes a name onto a chain for the life of the guard.
class ChainLink {
 public:
  ChainLink(std::vector<std::string>& chain, std::string name) : chain_(chain) { chain_.push_back(std::move(name)); }
  ~ChainLink() { chain_.pop_back(); }
  ChainLink(const ChainLink&) = delete;
  ChainLink& operator=(const ChainLink&) = delete;

 private:
  std::vector<std::string>& chain_;
};

// The error for entering `name` into `chain` when that closes a loop or runs
// too deep; nil otherwise.
support::error CheckChain(const std::vector<std::string>& chain, const std::string& name, const char* kind) {
  auto it = std::find(chain.begin(), chain.end(), name);
  if (it != chain.end()) {
    return ChainError{support::Sprintf("%s cycle: %s", kind, Chain(chain, it - chain.begin(), name))};
  }
  if (chain.size() >= static_cast<size_t>(kMaxChain)) {
    // The whole chain would be dozens of paths: its two ends name it.
    return ChainError{
        support::Sprintf("%s chain deeper than %d: %s -> ... -> %s", kind, kMaxChain, chain.front(), name)};
  }
  return nullptr;
}

// `format` around `err`, unless it is a chain's error: that one is passed up
// as it is, so that a long chain does not pile one wrapping per level.
support::error Wrapped(const char* format, const support::error& err) {
  if (err.As<ChainError>()) return err;
  return support::Errorf(format, err);
}

}  // namespace

Option WithOffline(bool offline) {
  return [offline](Options& o) { o.offline = offline; };
}

Option WithOnlyTestDeps(bool onlyTestDeps) {
  return [onlyTestDeps](Options& o) { o.onlyTestDeps = onlyTestDeps; };
}

std::string WithoutUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string::npos) return url;
  return url.substr(0, start) + url.substr(start + at + 1);
}

std::string LocalRepository(const platform::Environment& env) {
  auto fromSettings = [](const fs::path& file) -> std::string {
    auto bytes = platform::ReadRegularFile(file.string(), kMaxPomBytes);
    if (!bytes.ok()) return "";
    auto folder = DecodeSettings(*bytes);
    return folder.ok() ? *folder : "";
  };
  if (auto home = env.Get("HOME"); home && !home->empty()) {
    if (auto folder = fromSettings(fs::path(*home) / ".m2" / "settings.xml"); !folder.empty()) return folder;
  }
  if (auto maven = env.Get("MAVEN_HOME"); maven && !maven->empty()) {
    if (auto folder = fromSettings(fs::path(*maven) / "conf" / "settings.xml"); !folder.empty()) return folder;
  }
  return (fs::path(platform::HomeDir()) / ".m2" / "repository").string();
}

class ExtendedParser::Resolver {
 public:
  Resolver(const std::string& filePath, Deps deps, const Options& options)
      : rootPath_(Clean(filePath)),
        localRepository_(LocalRepository(deps.env)),
        remoteRepositories_(options.remoteRepos),
        offline_(options.offline),
        onlyTestDeps_(options.onlyTestDeps),
        logger_(deps.logger),
        evaluator_(deps.logger, deps.env) {}

  support::Result<ParseResult> Parse(std::string_view bytes) {
    auto decoded = DecodePom(bytes);
    if (!decoded.ok()) return support::Errorf("failed to parse POM: %w", decoded.err());
    PomXml root = std::move(*decoded);
    root.path = rootPath_;
    auto analysed = Analyze(root, nullptr, nullptr);
    if (!analysed.ok()) return support::Errorf("analyze error (%s): %w", rootPath_, analysed.err());
    cache_[analysed->artifact.Coordinate()] = *analysed;
    Artifact artifact = analysed->artifact;
    artifact.ModulePath = rootPath_;
    std::vector<std::string> modules;
    return ParseRoot(std::move(artifact), modules);
  }

  const std::vector<std::string>& RemoteRepositories() const { return remoteRepositories_; }

  std::optional<Properties> PropertiesOf(const std::string& groupId, const std::string& artifactId,
                                         const std::string& version) const {
    auto it = cache_.find(NewArtifact(groupId, artifactId, version, {}, nullptr).Coordinate());
    if (it == cache_.end()) return std::nullopt;
    return it->second.properties;
  }

  std::string Evaluate(const std::string& text, const Properties* props) const {
    return evaluator_.Evaluate(text, props);
  }

 private:
  using Management = std::vector<PomDependency>;

  Artifact NewArtifact(const std::string& groupId, const std::string& artifactId, const std::string& version,
                       std::vector<std::string> licenses, const Properties* props) const {
    return Artifact{.GroupID = Evaluate(groupId, props),
                    .ArtifactID = Evaluate(artifactId, props),
                    .Version = NewVersion(Evaluate(version, props)),
                    .Licenses = std::move(licenses)};
  }

  bool ScopeKept(const std::string& scope) const {
    if (onlyTestDeps_) return scope == "test";
    return scope.empty() || scope == "compile" || scope == "test";
  }

  // The work queue of one root (the project's root POM or a module).
  support::Result<ParseResult> ParseRoot(Artifact root, std::vector<std::string>& modules) {
    QVX_TRY(CheckChain(modules, root.ModulePath, "module"));
    ChainLink link(modules, root.ModulePath);
    root.Root = true;
    root.Module = false;

    struct Seen {
      Version version;
      std::vector<std::string> licenses;
    };
    std::map<std::string, Seen> seen;
    std::deque<Artifact> queue{std::move(root)};
    Management rootManagement;
    ParseResult out;

    while (!queue.empty()) {
      Artifact a = std::move(queue.front());
      queue.pop_front();
      if (a.Module) {
        QVX_TRY_ASSIGN(ParseResult module, ParseRoot(std::move(a), modules));
        out.libraries.insert(out.libraries.end(), module.libraries.begin(), module.libraries.end());
        out.dependencies.insert(out.dependencies.end(), module.dependencies.begin(), module.dependencies.end());
        continue;
      }
      if (auto it = seen.find(a.Name()); it != seen.end() && (it->second.version.hard || !a.Version.hard)) continue;

      auto resolved = Resolve(a, a.Root ? nullptr : &rootManagement);
      if (!resolved.ok()) return support::Errorf("resolve error (%s): %w", a.Coordinate(), resolved.err());
      const AnalysisResult& result = *resolved;
      if (a.Root) {
        QVX_TRY_ASSIGN(rootManagement, ResolveDepManagement(result.properties, result.dependencyManagement));
      }
      // Only a root's own POM lists the modules to build: the module list
      // of a POM reached as a dependency (a module's own aggregator
      // included) builds nothing here.
      for (const auto& path : a.Root ? result.modules : std::vector<std::string>{}) {
        auto module = ParseModule(result.filePath, path);
        if (!module.ok()) {
          if (module.err().As<ChainError>()) return module.err();
          logger_.Debugf("Unable to parse %q module: %s", result.filePath, module.err().Error());
          continue;
        }
        queue.push_back(std::move(*module));
      }
      queue.insert(queue.end(), result.dependencies.begin(), result.dependencies.end());

      types::Dependency record;
      record.ID = result.artifact.Coordinate();
      record.Root = a.Root;
      for (const auto& d : result.dependencies) record.DependsOn.push_back(d.Coordinate());
      if (!record.DependsOn.empty()) out.dependencies.push_back(std::move(record));
      if (!a.IsEmpty()) seen[a.Name()] = {a.Version, a.Licenses};
    }

    std::vector<types::Library> own;
    for (const auto& [name, entry] : seen) {
      types::Library library;
      library.Name = name;
      library.Version = entry.version.ver;
      Artifact licensed;
      licensed.Licenses = entry.licenses;
      library.License = licensed.JoinedLicenses();
      own.push_back(std::move(library));
    }
    out.libraries.insert(out.libraries.end(), own.begin(), own.end());
    return out;
  }

  // The analysis of an artifact's POM, from the cache or the repositories.
  // Root management is nullptr for the artifact that sets it.
  support::Result<AnalysisResult> Resolve(const Artifact& a, const Management* rootManagement) {
    const std::string coordinate = a.Coordinate();
    if (auto it = cache_.find(coordinate); it != cache_.end()) return it->second;
    logger_.Debugf("Resolving %s:%s:%s...", a.GroupID, a.ArtifactID, a.Version.ver);
    std::optional<PomXml> pom;
    if (auto found = TryRepository(a.GroupID, a.ArtifactID, a.Version.ver); found.ok()) {
      pom = std::move(*found);
    } else {
      logger_.Debugf("%s", found.err().Error());
    }
    auto analysed = Analyze(pom, &a.Exclusions, rootManagement);
    if (!analysed.ok()) return Wrapped("analyze error: %w", analysed.err());
    cache_[coordinate] = *analysed;
    return analysed;
  }

  support::Result<AnalysisResult> Analyze(const std::optional<PomXml>& pom, const Exclusions* exclusions,
                                          const Management* rootManagement) {
    if (!pom) return AnalysisResult{};
    QVX_TRY(CheckChain(analysing_, pom->path, "parent"));
    ChainLink link(analysing_, pom->path);

    for (const auto& repository : pom->Repositories) {
      if (repository.ReleasesEnabled == "false") continue;
      std::string url = WithoutUserInfo(repository.URL);
      if (std::find(remoteRepositories_.begin(), remoteRepositories_.end(), url) == remoteRepositories_.end()) {
        remoteRepositories_.push_back(std::move(url));
      }
    }

    auto parent = ParseParent(pom->path, pom->Parent);
    if (!parent.ok()) return Wrapped("parent error: %w", parent.err());

    PomXml doc = *pom;
    const Artifact artifact = Inherit(doc, *parent);
    const Properties props = ProjectProperties(doc);
    const Management management = MergeDependencyManagements(doc.DependencyManagement, parent->dependencyManagement);
    QVX_TRY_ASSIGN(auto own, ParseDependencies(doc.Dependencies, props, management, exclusions, rootManagement));

    AnalysisResult result{.found = true,
                          .filePath = doc.path,
                          .artifact = artifact,
                          .dependencyManagement = management,
                          .properties = props,
                          .modules = doc.Modules};
    for (const auto* list : {&parent->dependencies, &own}) {
      for (const auto& dependency : *list) {
        if (exclusions && ExcludeDep(*exclusions, dependency)) continue;
        const std::string name = dependency.Name();
        auto same = [&](const Artifact& other) { return other.Name() == name; };
        if (std::none_of(result.dependencies.begin(), result.dependencies.end(), same)) {
          result.dependencies.push_back(dependency);
        }
      }
    }
    return result;
  }

  // Applies the parent to the document: the property map overlays a copy of
  // the parent's, and the coordinates take what they lack from the parent.
  // Returns the POM's own artifact.
  Artifact Inherit(PomXml& doc, const AnalysisResult& parent) const {
    if (parent.found) {
      Properties merged = parent.properties;
      for (const auto& [key, value] : doc.properties) merged[key] = value;
      doc.properties = std::move(merged);
    }
    Artifact artifact = NewArtifact(doc.GroupId, doc.ArtifactId, doc.Version, doc.Licenses, &doc.properties);
    artifact.Inherit(parent.artifact);
    // What the parent POM did not give (it may be in no repository here)
    // comes from the parent element, as the build tool takes it: a root whose
    // own parent is missing still has the coordinates its modules name.
    artifact.Inherit(NewArtifact(doc.Parent.GroupId, "", doc.Parent.Version, {}, &doc.properties));
    doc.GroupId = artifact.GroupID;
    doc.ArtifactId = artifact.ArtifactID;
    doc.Licenses = artifact.Licenses;
    doc.Version =
        IsPlaceholder(artifact.Version.ver) ? Evaluate(artifact.Version.ver, &doc.properties) : artifact.Version.ver;
    artifact.Version.ver = doc.Version;
    return artifact;
  }

  // The document's properties, its coordinates and its parent's, each also
  // under "project.".
  static Properties ProjectProperties(const PomXml& doc) {
    // The model's own fields win over properties of the same name, so a
    // parent's "parent.version" never stands for this POM's parent.
    Properties first = doc.properties;
    first["groupId"] = doc.GroupId;
    first["artifactId"] = doc.ArtifactId;
    first["version"] = doc.Version;
    first["parent.groupId"] = doc.Parent.GroupId;
    first["parent.artifactId"] = doc.Parent.ArtifactId;
    first["parent.version"] = doc.Parent.Version;
    first["parent.relativePath"] = doc.Parent.RelativePath;

    Properties out = doc.properties;
    for (const auto& [key, value] : first) {
      if (key.starts_with("project.")) continue;
      out[key] = value;
      out["project." + key] = value;
    }
    return out;
  }

  support::Result<AnalysisResult> ParseParent(const std::string& currentPath, const PomParent& parent) {
    const Artifact target = NewArtifact(parent.GroupId, parent.ArtifactId, parent.Version, {}, nullptr);
    if (target.IsEmpty() && !IsPlaceholder(parent.Version)) return AnalysisResult{};
    const std::string coordinate = target.Coordinate();
    logger_.Debugf("Start parent: %s", coordinate);
    support::Defer exit([&] { logger_.Debugf("Exit parent: %s", coordinate); });
    if (auto it = cache_.find(coordinate); it != cache_.end()) return it->second;

    AnalysisResult result;
    auto retrieved = RetrieveParent(currentPath, parent, target);
    if (retrieved.ok()) {
      result = std::move(*retrieved);
    } else if (retrieved.err().As<ChainError>()) {
      return retrieved.err();
    } else {
      logger_.Debugf("parent POM not found: %s", retrieved.err().Error());
    }
    cache_[coordinate] = result;
    return result;
  }

  // The parent's analysis: at its relative path, at ../pom.xml, else from
  // the repository.
  support::Result<AnalysisResult> RetrieveParent(const std::string& currentPath, const PomParent& parent,
                                                 const Artifact& target) {
    std::vector<std::string> failures;
    auto attempt = [&](support::Result<AnalysisResult> tried) -> std::optional<support::Result<AnalysisResult>> {
      if (tried.ok() || tried.err().As<ChainError>()) return tried;
      failures.push_back(tried.err().Error());
      return std::nullopt;
    };
    if (!parent.RelativePath.empty()) {
      if (auto done = attempt(TryRelativePath(currentPath, parent.RelativePath, target))) return *done;
    }
    if (auto done = attempt(TryRelativePath(currentPath, "../pom.xml", target))) return *done;
    auto pom = TryRepository(target.GroupID, target.ArtifactID, target.Version.ver);
    if (pom.ok()) {
      auto analysed = Analyze(*pom, nullptr, nullptr);
      if (!analysed.ok()) return Wrapped("analyze error: %w", analysed.err());
      return analysed;
    }
    failures.push_back(pom.err().Error());
    std::string joined;
    for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
    return support::New(joined);
  }

  support::Result<AnalysisResult> TryRelativePath(const std::string& currentPath, const std::string& relative,
                                                  const Artifact& target) {
    QVX_TRY_ASSIGN(PomXml pom, OpenRelativePom(currentPath, relative));
    auto analysed = Analyze(pom, nullptr, nullptr);
    if (!analysed.ok()) return Wrapped("analyze error: %w", analysed.err());
    if (!Equal(analysed->artifact, target)) return support::New("'parent.relativePath' points at wrong local POM");
    return analysed;
  }

  support::Result<PomXml> OpenRelativePom(const std::string& currentPath, const std::string& relative) const {
    fs::path path = fs::path(currentPath).parent_path() / relative;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return support::Errorf("stat %s: %s", path.generic_string(), ec.message());
    if (fs::is_directory(status)) path /= "pom.xml";
    const std::string cleaned = Clean(path);
    auto pom = OpenPom(cleaned);
    if (!pom.ok()) return support::Errorf("failed to open %s: %w", cleaned, pom.err());
    return pom;
  }

  static support::Result<PomXml> OpenPom(const std::string& path) {
    auto bytes = platform::ReadRegularFile(path, kMaxPomBytes);
    if (!bytes.ok()) return support::Errorf("file open error (%s): %w", path, bytes.err());
    auto pom = DecodePom(*bytes);
    if (!pom.ok()) return support::Errorf("failed to parse the local POM: %w", pom.err());
    pom->path = path;
    return pom;
  }

  support::Result<PomXml> TryRepository(const std::string& groupId, const std::string& artifactId,
                                        const std::string& version) const {
    auto notFound = [&] {
      return support::Errorf("%s:%s:%s was not found in local/remote repositories", groupId, artifactId, version);
    };
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
      const size_t dot = groupId.find('.', start);
      pieces.push_back(groupId.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    pieces.push_back(artifactId);
    pieces.push_back(version);
    pieces.push_back(artifactId + "-" + version + ".pom");
    // A coordinate never names a path outside the repository.
    for (const auto& piece : pieces) {
      if (piece.find_first_of("/\\") != std::string::npos || piece.find("..") != std::string::npos) return notFound();
    }
    fs::path path(localRepository_);
    for (const auto& piece : pieces) path /= piece;
    if (auto pom = OpenPom(path.string()); pom.ok()) return pom;
    if (offline_) {
      logger_.Debugf("Fetching the remote pom.xml is skipped");
    }
    return notFound();
  }

  support::Result<Management> ResolveDepManagement(const Properties& props, const Management& entries) {
    Management out;
    std::vector<const PomDependency*> imports;
    for (const auto& entry : entries) {
      if (entry.Scope == "import") {
        imports.push_back(&entry);
      } else {
        out.push_back(ResolveDependency(entry, props, {}, nullptr));
      }
    }
    for (const PomDependency* entry : imports) {
      const Artifact imported = NewArtifact(entry->GroupId, entry->ArtifactId, entry->Version, {}, &props);
      auto resolved = Resolve(imported, nullptr);
      if (!resolved.ok()) {
        if (resolved.err().As<ChainError>()) return resolved.err();
        continue;
      }
      Management managed;
      for (const auto& dependency : resolved->dependencyManagement) {
        managed.push_back(ResolveDependency(dependency, resolved->properties, {}, nullptr));
      }
      out = MergeDependencyManagements(out, managed);
    }
    return out;
  }

  support::Result<std::vector<Artifact>> ParseDependencies(const std::vector<PomDependency>& dependencies,
                                                           const Properties& props, const Management& management,
                                                           const Exclusions* exclusions,
                                                           const Management* rootManagement) {
    std::vector<Artifact> out;
    if (dependencies.empty()) return out;
    QVX_TRY_ASSIGN(Management resolved, ResolveDepManagement(props, management));
    for (const auto& dependency : dependencies) {
      PomDependency d = ResolveDependency(dependency, props, resolved, rootManagement);
      if (!ScopeKept(d.Scope) || d.Optional) continue;
      // Each dependency gets its own exclusion set, so what one excludes
      // never leaks into a sibling.
      Artifact artifact{.GroupID = d.GroupId, .ArtifactID = d.ArtifactId, .Version = NewVersion(d.Version)};
      if (exclusions) artifact.Exclusions = *exclusions;
      for (const auto& exclusion : d.Exclusions)
        artifact.Exclusions.insert(exclusion.GroupId + ":" + exclusion.ArtifactId);
      out.push_back(std::move(artifact));
    }
    return out;
  }

  // A dependency with its texts evaluated and its gaps filled from the
  // management: the root's entry overrides, the POM's own only fills in.
  PomDependency ResolveDependency(const PomDependency& dependency, const Properties& props,
                                  const Management& management, const Management* rootManagement) const {
    PomDependency d = dependency;
    d.GroupId = Evaluate(dependency.GroupId, &props);
    d.ArtifactId = Evaluate(dependency.ArtifactId, &props);
    d.Version = Evaluate(dependency.Version, &props);
    d.Scope = Evaluate(dependency.Scope, &props);
    const std::string name = dependency.Name();
    if (const PomDependency* root = rootManagement ? Find(*rootManagement, name) : nullptr) {
      if (!root->Version.empty()) d.Version = Evaluate(root->Version, &props);
      if (!root->Scope.empty()) d.Scope = Evaluate(root->Scope, &props);
      if (root->Optional) d.Optional = true;
      if (!root->Exclusions.empty()) d.Exclusions = root->Exclusions;
    } else if (const PomDependency* managed = Find(management, name)) {
      if (d.Version.empty()) d.Version = Evaluate(managed->Version, &props);
      if (d.Scope.empty()) d.Scope = Evaluate(managed->Scope, &props);
      if (!d.Optional) d.Optional = managed->Optional;
      if (d.Exclusions.empty()) d.Exclusions = managed->Exclusions;
    }
    return d;
  }

  support::Result<Artifact> ParseModule(const std::string& currentPath, const std::string& modulePath) {
    auto pom = OpenRelativePom(currentPath, modulePath);
    if (!pom.ok()) return support::Errorf("unable to open the relative path: %w", pom.err());
    auto analysed = Analyze(*pom, nullptr, nullptr);
    if (!analysed.ok()) return Wrapped("analyze error: %w", analysed.err());
    Artifact artifact = analysed->artifact;
    artifact.Module = true;
    artifact.ModulePath = pom->path;
    cache_[artifact.Coordinate()] = *analysed;
    return artifact;
  }

  const std::string rootPath_;
  std::map<std::string, AnalysisResult> cache_;
  const std::string localRepository_;
  std::vector<std::string> remoteRepositories_;
  const bool offline_;
  const bool onlyTestDeps_;
  analysis::Logger& logger_;
  Evaluator evaluator_;
  std::vector<std::string> analysing_;  // POM files whose analysis is under way
};

ExtendedParser::ExtendedParser(const std::string& filePath, Deps deps, std::initializer_list<Option> options) {
  Options settled;
  for (const auto& option : options) option(settled);
  for (auto& url : settled.remoteRepos) url = WithoutUserInfo(url);
  resolver_ = std::make_unique<Resolver>(filePath, deps, settled);
}

ExtendedParser::~ExtendedParser() = default;

support::Result<ParseResult> ExtendedParser::Parse(std::string_view rootPom) {
  return resolver_->Parse(rootPom);
}

std::vector<std::string> ExtendedParser::GetRemoteRepositories() const {
  return resolver_->RemoteRepositories();
}

std::optional<Properties> ExtendedParser::GetProperties(const std::string& groupId, const std::string& artifactId,
                                                        const std::string& version) const {
  return resolver_->PropertiesOf(groupId, artifactId, version);
}

std::string ExtendedParser::EvaluateProperty(const std::string& value, const Properties& props) const {
  return resolver_->Evaluate(value, &props);
}

}  // namespace quorvex::pom
