/*
 * Keeps a POM's managed dependencies as written, its own entries layered over a shared inherited
 * chain, and resolves them against properties on demand. ResolvedManagement evaluates the names of
 * placeholder-named entries once, at construction, and sets imports apart. Find then caches one
 * answer per name. Imported managements must be added before the names they could supply are
 * looked up, because a cached answer, even "none", is never revisited.
 */
#include "analyzer/pom/management.h"

namespace quorvex::pom {

namespace {

bool HoldsPlaceholder(const std::string& text) {
  return text.find("${") != std::string::npos;
}

// Static storage, so this source outlives any Interpolation that keeps a reference to it when no
// properties are given.
const PropertySource& NoProperties() {
  static const Properties nothing;
  static const MapProperties none(nothing);
  return none;
}

}  // namespace

bool NamedByPlaceholder(const PomDependency& entry) {
  return HoldsPlaceholder(entry.GroupId) || HoldsPlaceholder(entry.ArtifactId);
}

Management::Management(std::vector<PomDependency> own, std::shared_ptr<const Management> inherited)
    : inherited_(std::move(inherited)) {
  for (auto& entry : own) {
    // A repeated name keeps its first entry. own_.size() is the index the entry is about to take.
    if (!byName_.try_emplace(entry.Name(), own_.size()).second) continue;
    // marked_ records the indexes that ForEachMarked visits.
    if (NamedByPlaceholder(entry) || entry.Scope == "import") marked_.push_back(own_.size());
    own_.push_back(std::move(entry));
  }
}

Management::Found Management::Find(const std::string& name) const {
  size_t layer = 0;
  for (const Management* m = this; m; m = m->inherited_.get(), ++layer) {
    if (auto it = m->byName_.find(name); it != m->byName_.end()) {
      return {&m->own_[it->second], EntryPosition{layer, it->second}};
    }
  }
  return {};
}

ResolvedManagement::ResolvedManagement(const Evaluator& evaluator, std::shared_ptr<const Management> raw,
                                       std::shared_ptr<const PropertySource> props, bool importsApart)
    : raw_(std::move(raw)),
      props_(std::move(props)),
      interpolation_(evaluator, props_ ? *props_ : NoProperties()),
      importsApart_(importsApart) {
  if (!raw_) return;
  raw_->ForEachMarked([&](const PomDependency& entry, EntryPosition at) {
    if (importsApart_ && entry.Scope == "import") {
      imports_.push_back(&entry);
    } else if (NamedByPlaceholder(entry)) {
      // With property g = "org.x" and artifact "lib", "${g}" gives "org.x:lib". A part whose
      // evaluation gives up becomes empty, giving ":lib".
      const std::string name = interpolation_.Evaluate(entry.GroupId) + ":" + interpolation_.Evaluate(entry.ArtifactId);
      // Entries are visited in position order, so try_emplace keeps the earliest entry for each
      // evaluated name.
      evaluatedNames_.try_emplace(name, Management::Found{&entry, at});
    }
  });
}

void ResolvedManagement::AddImport(std::shared_ptr<ResolvedManagement> imported) {
  imported_.push_back(std::move(imported));
}

const PomDependency* ResolvedManagement::Find(const std::string& name) {
  auto it = found_.find(name);
  // Absence is cached too, so an import added later never answers a name already asked for.
  if (it == found_.end()) it = found_.emplace(name, Work(name)).first;
  // Nodes of found_ stay put as the map grows, so the returned pointer remains valid.
  return it->second ? &*it->second : nullptr;
}

std::optional<PomDependency> ResolvedManagement::Work(const std::string& name) {
  // An entry written with this very name, unless a placeholder-named entry
  // that evaluates to it comes first.
  Management::Found best = raw_ ? raw_->Find(name) : Management::Found{};
  // A written-name match whose name holds a placeholder, or an import set apart, does not manage a
  // dependency by that written name.
  if (best.entry && (NamedByPlaceholder(*best.entry) || (importsApart_ && best.entry->Scope == "import"))) best = {};
  // The placeholder-named entry wins when it stands earlier: a lower layer, or an earlier index in
  // the same layer.
  if (auto it = evaluatedNames_.find(name); it != evaluatedNames_.end() && (!best.entry || it->second.at < best.at)) {
    best = it->second;
  }
  if (best.entry) return Evaluated(*best.entry);
  for (const auto& imported : imported_) {
    // An imported entry is copied as its own management already evaluated it, against that
    // management's properties.
    if (const PomDependency* entry = imported->Find(name)) return *entry;
  }
  return std::nullopt;
}

// The entry with its coordinates and scope evaluated; optional flag and
// exclusions as written.
PomDependency ResolvedManagement::Evaluated(const PomDependency& entry) {
  PomDependency out = entry;
  out.GroupId = interpolation_.Evaluate(entry.GroupId);
  out.ArtifactId = interpolation_.Evaluate(entry.ArtifactId);
  out.Version = interpolation_.Evaluate(entry.Version);
  out.Scope = interpolation_.Evaluate(entry.Scope);
  return out;
}

}  // namespace quorvex::pom
