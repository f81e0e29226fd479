#include "support/yaml_limits.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/format.h"
#include "support/input_limits.h"

namespace quorvex::support {

namespace {

// Thrown from inside the parser's callbacks to stop it at the first breach.
struct LimitBreach {
  int line;
  std::string what;
  bool cap = true;  // a cap was breached, not merely a rule of the format
};

// Follows the parser's events and keeps, for each anchor, how many nodes and
// how many levels it stands for, so that every alias is counted as the copy
// that a walk of the document would see.
class LimitChecker final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingName_ = name; }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Leaf(mark, anchor, nullptr); }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    const bool mergeKey = tag == "?" && value == "<<";
    Leaf(mark, anchor, mergeKey ? nullptr : &value);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    BeginChild(mark, nullptr);
    const Anchor* a = Find(anchor);
    if (!a) return;  // the parser reports unknown aliases itself
    if (a->open) {
      throw LimitBreach{Line(mark), Sprintf("alias *%s refers to a node that contains it", a->name)};
    }
    Add(mark, a->nodes, a->height, true);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor, false);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor, true);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Anchor {
    std::string name;
    size_t nodes = 0;
    int height = 0;
    bool open = false;
  };
  struct Frame {
    bool isMap = false;
    YAML::anchor_t anchor = 0;
    size_t startTotal = 0;
    int childHeight = 0;
    size_t children = 0;
    std::unordered_map<std::string, int> keys;  // key text -> line, mappings only
  };

  static int Line(const YAML::Mark& mark) { return mark.line + 1; }

  Anchor* Find(YAML::anchor_t id) { return id > 0 && id <= anchors_.size() ? &anchors_[id - 1] : nullptr; }

  void Name(YAML::anchor_t id) {
    if (id == 0) return;
    if (anchors_.size() < id) anchors_.resize(id);
    anchors_[id - 1].name = std::move(pendingName_);
    pendingName_.clear();
  }

  // A new node inside the innermost open collection; `keyText` is the text of
  // a scalar, checked against the keys the mapping already has.
  void BeginChild(const YAML::Mark& mark, const std::string* keyText) {
    if (stack_.empty()) return;
    Frame& top = stack_.back();
    const bool isKey = top.isMap && top.children % 2 == 0;
    ++top.children;
    if (!isKey || !keyText) return;
    auto [it, inserted] = top.keys.emplace(*keyText, Line(mark));
    if (!inserted) {
      throw LimitBreach{Line(mark), Sprintf("mapping key %q already defined at line %d", *keyText, it->second), false};
    }
  }

  // Counts `nodes` more nodes whose deepest lies `height` levels below the
  // current one; `alias` when they are the copy that an alias stands for.
  void Add(const YAML::Mark& mark, size_t nodes, int height, bool alias = false) {
    total_ += nodes;
    if (!alias) ++written_;
    if (written_ > kMaxExpandedNodes) {
      throw LimitBreach{Line(mark), Sprintf("the document holds more than %d nodes (node limit)",
                                            static_cast<int64_t>(kMaxExpandedNodes))};
    }
    if (total_ > kMaxExpandedNodes) {
      throw LimitBreach{Line(mark), Sprintf("the document expands to more than %d nodes (alias expansion limit)",
                                            static_cast<int64_t>(kMaxExpandedNodes))};
    }
    if (static_cast<int>(stack_.size()) + height > kMaxNestingDepth) {
      throw LimitBreach{Line(mark), Sprintf("the document nests deeper than %d levels%s (depth limit)",
                                            kMaxNestingDepth, std::string(alias ? " through its aliases" : ""))};
    }
    if (!stack_.empty()) stack_.back().childHeight = std::max(stack_.back().childHeight, height);
  }

  void Leaf(const YAML::Mark& mark, YAML::anchor_t anchor, const std::string* text) {
    BeginChild(mark, text);
    Add(mark, 1, 1);
    if (anchor) {
      Name(anchor);
      Anchor& a = anchors_[anchor - 1];
      a.nodes = 1;
      a.height = 1;
    }
  }

  void Open(const YAML::Mark& mark, YAML::anchor_t anchor, bool isMap) {
    BeginChild(mark, nullptr);
    Add(mark, 1, 1);
    Frame frame;
    frame.isMap = isMap;
    frame.anchor = anchor;
    frame.startTotal = total_ - 1;
    stack_.push_back(std::move(frame));
    if (anchor) {
      Name(anchor);
      anchors_[anchor - 1].open = true;
    }
  }

  void Close() {
    if (stack_.empty()) return;
    const int height = stack_.back().childHeight + 1;
    const size_t nodes = total_ - stack_.back().startTotal;
    const YAML::anchor_t anchor = stack_.back().anchor;
    stack_.pop_back();
    if (Anchor* a = Find(anchor)) {
      a->nodes = nodes;
      a->height = height;
      a->open = false;
    }
    if (!stack_.empty()) stack_.back().childHeight = std::max(stack_.back().childHeight, height);
  }

  std::vector<Frame> stack_;
  std::vector<Anchor> anchors_;  // by anchor id - 1
  std::string pendingName_;
  size_t total_ = 0;    // with every alias counted as its copy
  size_t written_ = 0;  // as written
};

}  // namespace

error CheckYamlLimits(std::string_view text) {
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    LimitChecker checker;
    parser.HandleNextDocument(checker);
  } catch (const LimitBreach& breach) {
    std::string message = Sprintf("yaml: line %d: %s", breach.line, breach.what);
    if (breach.cap) return InputLimitError{std::move(message)};
    return New(std::move(message));
  } catch (const YAML::Exception&) {
    // A syntax error: the parse that follows reports it in its usual form.
  }
  return nullptr;
}

}  // namespace quorvex::support
