// A POM's managed dependencies: as written (its own entries over those it
// inherits, sharing them) and as resolved against its properties, each
// entry worked out when a dependency first asks for it. So a POM costs what
// it writes and what its dependencies look up, not what it inherits.
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyzer/pom/evaluate.h"
#include "analyzer/pom/pom_xml.h"

namespace quorvex::pom {

// Where an entry stands in a POM's management: its own entries first (layer
// 0), then those its parent's management holds, and so on; within a layer,
// in the order written.
struct EntryPosition {
  size_t layer = 0;
  size_t index = 0;
  auto operator<=>(const EntryPosition&) const = default;
};

class Management {
 public:
  Management() = default;
  // `own`'s entries over `inherited`'s (none when null), the first per name
  // kept.
  Management(std::vector<PomDependency> own, std::shared_ptr<const Management> inherited);

  struct Found {
    const PomDependency* entry = nullptr;
    EntryPosition at{};
  };
  // The entry named `name` ("group:artifact" as written).
  Found Find(const std::string& name) const;

  // Visits, in order, each entry kept whose name holds a placeholder or
  // whose scope is "import": visit(entry, position).
  template <class F>
  void ForEachMarked(F&& visit) const {
    size_t layer = 0;
    for (const Management* m = this; m; m = m->inherited_.get(), ++layer) {
      for (size_t index : m->marked_) {
        const PomDependency& entry = m->own_[index];
        if (Find(entry.Name()).entry == &entry) visit(entry, EntryPosition{layer, index});
      }
    }
  }

 private:
  std::vector<PomDependency> own_;
  std::unordered_map<std::string, size_t> byName_;
  std::vector<size_t> marked_;
  std::shared_ptr<const Management> inherited_;
};

// Whether a managed entry's name holds a placeholder, so that only
// evaluating it tells which dependency it manages.
bool NamedByPlaceholder(const PomDependency& entry);

// A management resolved against a property map. Entries are found by the
// evaluated name (what a dependency's name as written is compared with): of
// the POM's own management the first entry of that name, else the first of
// the imported managements in order. Entries of scope "import" are set apart
// as imports, or, in a management that was itself imported, are plain
// entries.
class ResolvedManagement {
 public:
  ResolvedManagement(const Evaluator& evaluator, std::shared_ptr<const Management> raw,
                     std::shared_ptr<const PropertySource> props, bool importsApart);
  ResolvedManagement(const ResolvedManagement&) = delete;
  ResolvedManagement& operator=(const ResolvedManagement&) = delete;

  // The entries of scope "import", in order: the caller resolves each and
  // hands its management to AddImport.
  const std::vector<const PomDependency*>& Imports() const { return imports_; }
  void AddImport(std::shared_ptr<ResolvedManagement> imported);

  // The entry managing `name`, its texts evaluated; nullptr when none does.
  const PomDependency* Find(const std::string& name);

  // The interpolation of the property map the entries are evaluated against.
  Interpolation& Props() { return interpolation_; }

 private:
  std::optional<PomDependency> Work(const std::string& name);
  PomDependency Evaluated(const PomDependency& entry);

  std::shared_ptr<const Management> raw_;
  std::shared_ptr<const PropertySource> props_;
  Interpolation interpolation_;
  bool importsApart_;
  std::vector<const PomDependency*> imports_;
  // The entries named by placeholders, by evaluated name: the first of each.
  std::unordered_map<std::string, Management::Found> evaluatedNames_;
  std::vector<std::shared_ptr<ResolvedManagement>> imported_;
  std::unordered_map<std::string, std::optional<PomDependency>> found_;
};

}  // namespace quorvex::pom
