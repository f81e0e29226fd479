#include "analyzer/pom/parser.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "analyzer/pom/management.h"
#include "analyzer/pom/properties.h"
#include "platform/read_file.h"
#include "support/defer.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::pom {

namespace fs = std::filesystem;

namespace {

// What analysing one POM yields.
struct AnalysisResult {
  bool found = false;  // false for a POM that was not there
  std::string filePath{};
  Artifact artifact{};
  std::vector<Artifact> dependencies{};
  std::shared_ptr<const Management> dependencyManagement{};  // as written; null when not found
  std::shared_ptr<const PropertyMap> properties{};           // null when not found
  // The management resolved against the properties, once the POM's own
  // dependencies needed it.
  std::shared_ptr<ResolvedManagement> resolvedManagement{};
  std::vector<std::string> modules{};
};

// An analysis as the cache keeps it: shared by every POM that reaches it.
using Analysis = std::shared_ptr<const AnalysisResult>;

// The parent's dependencies, then the POM's own, less those the exclusions
// leave out; of each name only the first, so a dependency the parent
// brings keeps the parent's version.
std::vector<Artifact> MergeDependencies(const std::vector<Artifact>& parents, std::vector<Artifact> own,
                                        const Exclusions* exclusions) {
  std::vector<Artifact> out;
  out.reserve(parents.size() + own.size());
  std::unordered_set<std::string> names;
  auto keep = [&](const Artifact& dependency) {
    return !(exclusions && ExcludeDep(*exclusions, dependency)) && names.insert(dependency.Name()).second;
  };
  for (const auto& dependency : parents) {
    if (keep(dependency)) out.push_back(dependency);
  }
  for (auto& dependency : own) {
    if (keep(dependency)) out.push_back(std::move(dependency));
  }
  return out;
}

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
    if (auto folder = fromSettings(support::Utf8Path(*home) / ".m2" / "settings.xml"); !folder.empty()) return folder;
  }
  if (auto maven = env.Get("MAVEN_HOME"); maven && !maven->empty()) {
    if (auto folder = fromSettings(support::Utf8Path(*maven) / "conf" / "settings.xml"); !folder.empty()) return folder;
  }
  return (support::Utf8Path(platform::HomeDir()) / ".m2" / "repository").string();
}

class ExtendedParser::Resolver {
 public:
  Resolver(const std::string& filePath, Deps deps, const Options& options)
      : rootPath_(Clean(support::Utf8Path(filePath))),
        localRepository_(LocalRepository(deps.env)),
        remoteRepositories_(options.remoteRepos),
        knownRepositories_(remoteRepositories_.begin(), remoteRepositories_.end()),
        offline_(options.offline),
        onlyTestDeps_(options.onlyTestDeps),
        logger_(deps.logger),
        evaluator_(deps.logger, deps.env) {}

  support::Result<ParseResult> Parse(std::string_view bytes) {
    auto decoded = DecodePom(bytes);
    if (!decoded.ok()) return support::Errorf("failed to parse POM: %w", decoded.err());
    PomXml root = std::move(*decoded);
    root.path = rootPath_;
    auto analysed = Analyze(std::move(root), nullptr, nullptr);
    if (!analysed.ok()) return support::Errorf("analyze error (%s): %w", rootPath_, analysed.err());
    Artifact artifact = analysed->artifact;
    Keep(artifact.Coordinate(), std::move(*analysed));
    artifact.ModulePath = rootPath_;
    std::vector<std::string> modules;
    return ParseRoot(std::move(artifact), modules);
  }

  const std::vector<std::string>& RemoteRepositories() const { return remoteRepositories_; }

  std::shared_ptr<const PropertyMap> PropertiesOf(const std::string& groupId, const std::string& artifactId,
                                                  const std::string& version) const {
    auto it = cache_.find(NewArtifact(groupId, artifactId, version, {}).Coordinate());
    return it == cache_.end() ? nullptr : it->second->properties;
  }

  std::string Evaluate(const std::string& text, const PropertySource& props) const {
    return evaluator_.Evaluate(text, &props);
  }

 private:
  // An artifact from texts that only "env." placeholders are evaluated in.
  Artifact NewArtifact(const std::string& groupId, const std::string& artifactId, const std::string& version,
                       std::vector<std::string> licenses) const {
    static const Properties nothing;
    static const MapProperties none(nothing);
    Interpolation interpolation(evaluator_, none);
    return NewArtifact(groupId, artifactId, version, std::move(licenses), interpolation);
  }

  static Artifact NewArtifact(const std::string& groupId, const std::string& artifactId, const std::string& version,
                              std::vector<std::string> licenses, Interpolation& props) {
    return Artifact{.GroupID = props.Evaluate(groupId),
                    .ArtifactID = props.Evaluate(artifactId),
                    .Version = NewVersion(props.Evaluate(version)),
                    .Licenses = std::move(licenses)};
  }

  // Caches an analysis under `coordinate` and returns it.
  Analysis Keep(const std::string& coordinate, AnalysisResult result) {
    auto kept = std::make_shared<const AnalysisResult>(std::move(result));
    cache_[coordinate] = kept;
    return kept;
  }

  bool ScopeKept(const std::string& scope) const {
    if (onlyTestDeps_) return scope == "test";
    return scope.empty() || scope == "compile" || scope == "test";
  }

  // What the work queue of a root has met of one name.
  struct Seen {
    Version version;
    std::vector<std::string> licenses;
  };

  // The work queue of one root (the project's root POM or a module).
  support::Result<ParseResult> ParseRoot(Artifact root, std::vector<std::string>& modules) {
    QVX_TRY(CheckChain(modules, root.ModulePath, "module"));
    ChainLink link(modules, root.ModulePath);
    root.Root = true;
    root.Module = false;

    std::unordered_map<std::string, Seen> seen;
    std::deque<Artifact> queue{std::move(root)};
    std::shared_ptr<ResolvedManagement> rootManagement;
    ParseResult out;

    while (!queue.empty()) {
      Artifact a = std::move(queue.front());
      queue.pop_front();
      if (a.Module) {
        QVX_TRY(ParseModuleRoot(std::move(a), modules, out));
        continue;
      }
      if (auto it = seen.find(a.Name()); it != seen.end() && (it->second.version.hard || !a.Version.hard)) continue;

      auto resolved = Resolve(a, a.Root ? nullptr : rootManagement.get());
      if (!resolved.ok()) return support::Errorf("resolve error (%s): %w", a.Coordinate(), resolved.err());
      const AnalysisResult& result = **resolved;
      if (a.Root) {
        QVX_TRY_ASSIGN(rootManagement, ResolvedManagementOf(result));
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

    AddLibraries(std::move(seen), out);
    return out;
  }

  // One library per name a root's queue met, by name, after its modules'.
  static void AddLibraries(std::unordered_map<std::string, Seen> seen, ParseResult& out) {
    std::vector<std::pair<std::string, Seen>> byName(seen.begin(), seen.end());
    std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.libraries.reserve(out.libraries.size() + byName.size());
    for (auto& [name, entry] : byName) {
      types::Library& library = out.libraries.emplace_back();
      library.Name = std::move(name);
      library.Version = std::move(entry.version.ver);
      Artifact licensed;
      licensed.Licenses = std::move(entry.licenses);
      library.License = licensed.JoinedLicenses();
    }
  }

  // Resolves a module as a root of its own and adds what it yields to `out`.
  // A module that more than one list names is resolved once.
  support::error ParseModuleRoot(Artifact module, std::vector<std::string>& modules, ParseResult& out) {
    if (parsedModules_.contains(module.ModulePath)) return nullptr;
    const std::string path = module.ModulePath;
    QVX_TRY_ASSIGN(ParseResult parsed, ParseRoot(std::move(module), modules));
    parsedModules_.insert(path);
    std::move(parsed.libraries.begin(), parsed.libraries.end(), std::back_inserter(out.libraries));
    std::move(parsed.dependencies.begin(), parsed.dependencies.end(), std::back_inserter(out.dependencies));
    return nullptr;
  }

  // The analysis of an artifact's POM, from the cache or the repositories.
  // Root management is nullptr for the artifact that sets it.
  support::Result<Analysis> Resolve(const Artifact& a, ResolvedManagement* rootManagement) {
    const std::string coordinate = a.Coordinate();
    if (auto it = cache_.find(coordinate); it != cache_.end()) return it->second;
    logger_.Debugf("Resolving %s:%s:%s...", a.GroupID, a.ArtifactID, a.Version.ver);
    auto pom = TryRepository(a.GroupID, a.ArtifactID, a.Version.ver);
    if (!pom.ok()) {
      // Never looked for again: it stays a leaf.
      logger_.Debugf("%s", pom.err().Error());
      cache_[coordinate] = nothing_;
      return nothing_;
    }
    auto analysed = Analyze(std::move(*pom), &a.Exclusions, rootManagement);
    if (!analysed.ok()) return Wrapped("analyze error: %w", analysed.err());
    return Keep(coordinate, std::move(*analysed));
  }

  support::Result<AnalysisResult> Analyze(PomXml doc, const Exclusions* exclusions,
                                          ResolvedManagement* rootManagement) {
    QVX_TRY(CheckChain(analysing_, doc.path, "parent"));
    ChainLink link(analysing_, doc.path);

    for (const auto& repository : doc.Repositories) {
      if (repository.ReleasesEnabled == "false") continue;
      std::string url = WithoutUserInfo(repository.URL);
      if (knownRepositories_.insert(url).second) remoteRepositories_.push_back(std::move(url));
    }

    auto found = ParseParent(doc.path, doc.Parent);
    if (!found.ok()) return Wrapped("parent error: %w", found.err());
    const AnalysisResult& parent = **found;

    AnalysisResult result{.found = true, .filePath = doc.path, .artifact = Inherit(doc, parent)};
    result.properties = std::make_shared<const PropertyMap>(parent.found ? parent.properties : nullptr,
                                                            std::move(doc.properties), Coordinates(doc));
    result.dependencyManagement =
        std::make_shared<const Management>(std::move(doc.DependencyManagement), parent.dependencyManagement);
    std::vector<Artifact> own;
    if (!doc.Dependencies.empty()) {
      QVX_TRY_ASSIGN(result.resolvedManagement, Resolved(result.dependencyManagement, result.properties));
      own = ParseDependencies(doc.Dependencies, *result.resolvedManagement, exclusions, rootManagement);
    }
    result.dependencies = MergeDependencies(parent.dependencies, std::move(own), exclusions);
    result.modules = std::move(doc.Modules);
    return result;
  }

  // Applies the parent to the document's coordinates, evaluated against its
  // own properties over the parent's: they take what they lack from the
  // parent. Returns the POM's own artifact.
  Artifact Inherit(PomXml& doc, const AnalysisResult& parent) const {
    const InheritedProperties inherited(parent.found ? parent.properties.get() : nullptr, doc.properties);
    Interpolation props(evaluator_, inherited);
    Artifact artifact = NewArtifact(doc.GroupId, doc.ArtifactId, doc.Version, doc.Licenses, props);
    artifact.Inherit(parent.artifact);
    // What the parent POM did not give (it may be in no repository here)
    // comes from the parent element, as the build tool takes it: a root whose
    // own parent is missing still has the coordinates its modules name.
    artifact.Inherit(NewArtifact(doc.Parent.GroupId, "", doc.Parent.Version, {}, props));
    doc.GroupId = artifact.GroupID;
    doc.ArtifactId = artifact.ArtifactID;
    doc.Licenses = artifact.Licenses;
    doc.Version = IsPlaceholder(artifact.Version.ver) ? props.Evaluate(artifact.Version.ver) : artifact.Version.ver;
    artifact.Version.ver = doc.Version;
    return artifact;
  }

  // The document's coordinates and its parent element's, under their
  // element names: the model's own fields win over properties of the same
  // name, so a parent's "parent.version" never stands for this POM's parent.
  static Properties Coordinates(const PomXml& doc) {
    return {{"groupId", doc.GroupId},
            {"artifactId", doc.ArtifactId},
            {"version", doc.Version},
            {"parent.groupId", doc.Parent.GroupId},
            {"parent.artifactId", doc.Parent.ArtifactId},
            {"parent.version", doc.Parent.Version},
            {"parent.relativePath", doc.Parent.RelativePath}};
  }

  support::Result<Analysis> ParseParent(const std::string& currentPath, const PomParent& parent) {
    const Artifact target = NewArtifact(parent.GroupId, parent.ArtifactId, parent.Version, {});
    if (target.IsEmpty() && !IsPlaceholder(parent.Version)) return nothing_;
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
    return Keep(coordinate, std::move(result));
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
      auto analysed = Analyze(std::move(*pom), nullptr, nullptr);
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
    auto analysed = Analyze(std::move(pom), nullptr, nullptr);
    if (!analysed.ok()) return Wrapped("analyze error: %w", analysed.err());
    if (!Equal(analysed->artifact, target)) return support::New("'parent.relativePath' points at wrong local POM");
    return analysed;
  }

  support::Result<PomXml> OpenRelativePom(const std::string& currentPath, const std::string& relative) const {
    QVX_TRY_ASSIGN(const std::string path, RelativePomPath(currentPath, relative));
    return OpenLocalPom(path);
  }

  // The POM a path relative to the current POM's folder names: the file, or
  // "pom.xml" in the folder.
  static support::Result<std::string> RelativePomPath(const std::string& currentPath, const std::string& relative) {
    fs::path path = support::Utf8Path(currentPath).parent_path() / support::Utf8Path(relative);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return support::Errorf("stat %s: %s", path.generic_string(), ec.message());
    if (fs::is_directory(status)) path /= "pom.xml";
    return Clean(path);
  }

  static support::Result<PomXml> OpenLocalPom(const std::string& path) {
    auto pom = OpenPom(path);
    if (!pom.ok()) return support::Errorf("failed to open %s: %w", path, pom.err());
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
                                        const std::string& version) {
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
    fs::path path = support::Utf8Path(localRepository_);
    for (size_t i = 0; i + 3 < pieces.size(); ++i) path /= support::Utf8Path(pieces[i]);
    if (InRepository(path)) {
      for (size_t i = pieces.size() - 3; i < pieces.size(); ++i) path /= support::Utf8Path(pieces[i]);
      if (auto pom = OpenPom(path.string()); pom.ok()) return pom;
    }
    if (offline_) {
      logger_.Debugf("Fetching the remote pom.xml is skipped");
    }
    return notFound();
  }

  // Whether the local repository has a group's folder, asked once per
  // group: dependencies that are not there are not looked for one by one.
  bool InRepository(const fs::path& group) {
    auto [it, added] = groups_.try_emplace(group.string(), false);
    if (added) {
      std::error_code ec;
      it->second = fs::is_directory(group, ec);
    }
    return it->second;
  }

  // An analysis's management resolved against its properties, worked out
  // once: a root's own dependencies and everything resolved below the root
  // use the same.
  support::Result<std::shared_ptr<ResolvedManagement>> ResolvedManagementOf(const AnalysisResult& result) {
    if (result.resolvedManagement) return result.resolvedManagement;
    return Resolved(result.dependencyManagement, result.properties);
  }

  // `raw` resolved against `props`, with its imports: each imported POM is
  // found like any artifact. The POM's own entries win over imported ones,
  // an earlier import over a later one; an import that fails adds nothing.
  support::Result<std::shared_ptr<ResolvedManagement>> Resolved(std::shared_ptr<const Management> raw,
                                                                std::shared_ptr<const PropertyMap> props) {
    auto out = std::make_shared<ResolvedManagement>(evaluator_, std::move(raw), std::move(props), true);
    for (const PomDependency* entry : out->Imports()) {
      const Artifact imported = NewArtifact(entry->GroupId, entry->ArtifactId, entry->Version, {}, out->Props());
      auto bom = Resolve(imported, nullptr);
      if (!bom.ok()) {
        if (bom.err().As<ChainError>()) return bom.err();
        continue;
      }
      // One that was not found has nothing to look through.
      if ((*bom)->dependencyManagement) out->AddImport(ImportedManagement(*bom));
    }
    return out;
  }

  // An imported POM's management against its own properties, its imports
  // not expanded; one per imported POM, shared by every POM that imports it.
  std::shared_ptr<ResolvedManagement> ImportedManagement(const Analysis& bom) {
    auto& out = imported_[bom];
    if (!out) out = std::make_shared<ResolvedManagement>(evaluator_, bom->dependencyManagement, bom->properties, false);
    return out;
  }

  std::vector<Artifact> ParseDependencies(const std::vector<PomDependency>& dependencies,
                                          ResolvedManagement& management, const Exclusions* exclusions,
                                          ResolvedManagement* rootManagement) const {
    std::vector<Artifact> out;
    for (const auto& dependency : dependencies) {
      PomDependency d = ResolveDependency(dependency, management, rootManagement);
      if (!ScopeKept(d.Scope) || d.Optional) continue;
      // Each dependency gets its own exclusion set, so what one excludes
      // never leaks into a sibling.
      Artifact artifact{.GroupID = d.GroupId, .ArtifactID = d.ArtifactId, .Version = NewVersion(d.Version)};
      if (exclusions) artifact.Exclusions = *exclusions;
      for (const auto& exclusion : d.Exclusions) {
        artifact.Exclusions = artifact.Exclusions.With(exclusion.GroupId + ":" + exclusion.ArtifactId);
      }
      out.push_back(std::move(artifact));
    }
    return out;
  }

  // A dependency with its texts evaluated and its gaps filled from the
  // management: the root's entry overrides, the POM's own only fills in.
  static PomDependency ResolveDependency(const PomDependency& dependency, ResolvedManagement& management,
                                         ResolvedManagement* rootManagement) {
    Interpolation& props = management.Props();
    PomDependency d = dependency;
    d.GroupId = props.Evaluate(dependency.GroupId);
    d.ArtifactId = props.Evaluate(dependency.ArtifactId);
    d.Version = props.Evaluate(dependency.Version);
    d.Scope = props.Evaluate(dependency.Scope);
    const std::string name = dependency.Name();
    if (const PomDependency* root = rootManagement ? rootManagement->Find(name) : nullptr) {
      if (!root->Version.empty()) d.Version = props.Evaluate(root->Version);
      if (!root->Scope.empty()) d.Scope = props.Evaluate(root->Scope);
      if (root->Optional) d.Optional = true;
      if (!root->Exclusions.empty()) d.Exclusions = root->Exclusions;
    } else if (const PomDependency* managed = management.Find(name)) {
      if (d.Version.empty()) d.Version = props.Evaluate(managed->Version);
      if (d.Scope.empty()) d.Scope = props.Evaluate(managed->Scope);
      if (!d.Optional) d.Optional = managed->Optional;
      if (d.Exclusions.empty()) d.Exclusions = managed->Exclusions;
    }
    return d;
  }

  support::Result<Artifact> ParseModule(const std::string& currentPath, const std::string& modulePath) {
    auto path = RelativePomPath(currentPath, modulePath);
    if (!path.ok()) return support::Errorf("unable to open the relative path: %w", path.err());
    // A module that more than one list names is read once.
    if (auto known = modules_.find(*path); known != modules_.end()) return known->second;
    auto pom = OpenLocalPom(*path);
    if (!pom.ok()) return support::Errorf("unable to open the relative path: %w", pom.err());
    auto analysed = Analyze(std::move(*pom), nullptr, nullptr);
    if (!analysed.ok()) return Wrapped("analyze error: %w", analysed.err());
    Artifact artifact = analysed->artifact;
    artifact.Module = true;
    artifact.ModulePath = *path;
    Keep(artifact.Coordinate(), std::move(*analysed));
    modules_.emplace(*path, artifact);
    return artifact;
  }

  const std::string rootPath_;
  std::unordered_map<std::string, Analysis> cache_;
  const Analysis nothing_ = std::make_shared<const AnalysisResult>();  // a POM that is not there
  const std::string localRepository_;
  std::vector<std::string> remoteRepositories_;
  std::unordered_set<std::string> knownRepositories_;  // those of remoteRepositories_
  std::unordered_map<std::string, bool> groups_;       // group folders of the local repository, by whether there
  const bool offline_;
  const bool onlyTestDeps_;
  analysis::Logger& logger_;
  Evaluator evaluator_;
  std::vector<std::string> analysing_;                                          // POM files whose analysis is under way
  std::unordered_map<Analysis, std::shared_ptr<ResolvedManagement>> imported_;  // by imported POM
  std::unordered_map<std::string, Artifact> modules_;                           // the module POMs read, by file
  std::unordered_set<std::string> parsedModules_;                               // those resolved as roots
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

std::shared_ptr<const PropertyMap> ExtendedParser::GetProperties(const std::string& groupId,
                                                                 const std::string& artifactId,
                                                                 const std::string& version) const {
  return resolver_->PropertiesOf(groupId, artifactId, version);
}

std::string ExtendedParser::EvaluateProperty(const std::string& value, const PropertySource& props) const {
  return resolver_->Evaluate(value, props);
}

}  // namespace quorvex::pom
