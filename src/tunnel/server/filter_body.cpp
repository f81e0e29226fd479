// The walk over the body's text. The text is known to be well-formed JSON
// before the walk begins, so stepping over a value needs no checks; what
// decides a field (its kind, a wrong one's error) is left to the records'
// own decoding, of a node's own fields, or of a stand-in of the same kind
// where a list is not one.
#include "tunnel/server/filter_body.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "discovery/testdiscoverer/tree.h"
#include "support/format.h"
#include "support/input_limits.h"
#include "support/json_node.h"
#include "support/strings.h"
#include "tunnel/server/body.h"

namespace quorvex::server {

namespace {

using testdiscoverer::TestFilterRequest;
using testdiscoverer::TreeNode;

// The stop is asked after this many nodes.
constexpr unsigned kNodesPerCheck = 256;

size_t SkipBlanks(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Past the string that starts at `i`.
size_t SkipString(std::string_view t, size_t i) {
  for (i = t.find_first_of("\"\\", i + 1); t[i] == '\\'; i = t.find_first_of("\"\\", i + 2)) {}
  return i + 1;
}

// Past the value that starts at `i`.
size_t SkipValue(std::string_view t, size_t i) {
  if (t[i] == '"') return SkipString(t, i);
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && std::string_view(",]} \t\n\r").find(t[i]) == std::string_view::npos) ++i;
    return i;
  }
  for (int depth = 0;;) {
    const char c = t[i];
    if (c == '"') {
      i = SkipString(t, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
}

// A key's text, its escapes decoded.
std::string KeyText(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  return nlohmann::json::parse(token).get<std::string>();
}

// A value of the same kind as the one that starts with `c`: what decoding
// makes of a value of the wrong kind depends on its kind alone.
std::string_view StandIn(char c) {
  switch (c) {
    case '"': return R"("")";
    case '[': return "[]";
    case '{': return "{}";
    case 't':
    case 'f': return "true";
    case 'n': return "null";
    default: return "0";
  }
}

// Whether `key` names one of the record's fields other than `list`.
template <class R>
bool OwnField(std::string_view key, std::string_view list) {
  for (const auto& field : support::schema::RecordSchema<R>::Fields()) {
    if (field.jsonKey != list && support::EqualFold(key, field.jsonKey)) return true;
  }
  return false;
}

// One member of an object, as the walk meets it.
struct Member {
  size_t begin;  // of its key
  std::string key;
  size_t value;  // where its value begins
};

// Steps to the object's next member from `pos` (inside the object); false
// past its end.
bool NextMember(std::string_view t, size_t& pos, Member& m) {
  for (;;) {
    pos = SkipBlanks(t, pos);
    if (t[pos] == '}') {
      ++pos;
      return false;
    }
    if (t[pos] != ',') break;
    ++pos;
  }
  m.begin = pos;
  pos = SkipString(t, pos);
  m.key = KeyText(t.substr(m.begin, pos - m.begin));
  pos = SkipBlanks(t, pos) + 1;  // the colon
  m.value = pos = SkipBlanks(t, pos);
  return true;
}

// The lists of children a node holds under the keys its children field
// takes: one per spelling, in the order each first came; a spelling that
// comes again keeps its place and takes its last value, and the field takes
// the last of them, as the records' decoding reads such a node.
struct Spelling {
  std::string name;
  uint32_t first = KeptTree::kNullChildren;  // its first kept node
  support::error err = nullptr;              // the first error of its nodes
};

// The list value of a record R's field `key` (the input or a node's
// children) when it is of the wrong kind; of a list item of the wrong kind.
template <class R>
support::error ListOfWrongKind(std::string_view key, char first) {
  R record;
  return DecodeBody("{\"" + std::string(key) + "\":" + std::string(StandIn(first)) + "}", record);
}
template <class R>
support::error ItemOfWrongKind(std::string_view key, char first) {
  R record;
  return DecodeBody("{\"" + std::string(key) + "\":[" + std::string(StandIn(first)) + "]}", record);
}

// Walks the input's list and the nodes below it with a stack of its own
// (a tree may nest a thousand nodes deep).
class InputWalker {
 public:
  InputWalker(std::string_view text, const query::QueryTree* query, const support::Context& stop, KeptTree* tree)
      : t_(text), query_(query), stop_(stop), tree_(tree) {}

  // The input's value at `pos`: `first` its first kept node, kNone when it
  // keeps none or is null.
  support::error Input(size_t pos, uint32_t& first) {
    first = KeptTree::kNone;
    if (t_[pos] == 'n') return nullptr;
    if (t_[pos] != '[') return ListOfWrongKind<testdiscoverer::TestFilterRequest>(kInputKey, t_[pos]);
    uint32_t inputFirst = KeptTree::kNoChildKept;
    uint32_t inputLast = KeptTree::kNone;
    ++pos;
    bool inList = true;  // else reading the members of the node on top
    for (;;) {
      if (inList) {
        pos = SkipBlanks(t_, pos);
        if (t_[pos] == ',') {
          ++pos;
          continue;
        }
        if (t_[pos] == ']') {
          ++pos;
          if (open_.empty()) break;
          inList = false;  // back to the node whose children these were
          continue;
        }
        if (++nodes_ % kNodesPerCheck == 0 && stop_.Done()) return stop_.Err();
        support::error err;
        uint32_t kept = KeptTree::kNone;
        if (open_.size() >= static_cast<size_t>(support::kMaxDiscoveryTreeDepth)) {
          err = support::Errorf("json: the discovery tree is nested deeper than %d nodes",
                                support::kMaxDiscoveryTreeDepth);
        } else if (t_[pos] == '{') {
          ++pos;
          open_.push_back(Open{.nodesMark = Marks().first, .textsMark = Marks().second, .own = "{"});
          inList = false;
          continue;
        } else if (t_[pos] == 'n') {
          pos += 4;
          err = Close("", KeptTree::kNullChildren, Marks(), kept);
        } else if (open_.empty()) {
          err = ItemOfWrongKind<testdiscoverer::TestFilterRequest>(kInputKey, t_[pos]);
        } else {
          err = ItemOfWrongKind<TreeNode>(kChildrenKey, t_[pos]);
        }
        if (err) {
          if (open_.empty()) return err;
          Fail(std::move(err), pos);
          inList = false;
          continue;
        }
        Link(kept, inputFirst, inputLast);
        continue;
      }
      Open& node = open_.back();
      Member m;
      if (!NextMember(t_, pos, m)) {
        uint32_t kept = KeptTree::kNone;
        if (auto err = CloseTop(kept)) {
          if (open_.empty()) return err;
          Fail(std::move(err), pos);
          continue;
        }
        Link(kept, inputFirst, inputLast);
        inList = true;
        continue;
      }
      if (support::EqualFold(m.key, kChildrenKey)) {
        node.reading = Take(node.children, m.key);
        node.listBegin = pos;
        node.last = KeptTree::kNone;
        Spelling& list = node.children[node.reading];
        if (t_[pos] == '[') {
          ++pos;
          list.first = KeptTree::kNoChildKept;
          inList = true;
        } else {
          if (t_[pos] != 'n') list.err = ListOfWrongKind<TreeNode>(kChildrenKey, t_[pos]);
          pos = SkipValue(t_, pos);
        }
        continue;
      }
      pos = SkipValue(t_, pos);
      if (!OwnField<TreeNode>(m.key, kChildrenKey)) continue;
      if (node.own.size() > 1) node.own += ',';
      node.own.append(t_.substr(m.begin, pos - m.begin));
    }
    first = inputFirst == KeptTree::kNoChildKept ? KeptTree::kNone : inputFirst;
    return nullptr;
  }

 private:
  static constexpr std::string_view kInputKey = "input";
  static constexpr std::string_view kChildrenKey = "children";

  // A node whose members are being read.
  struct Open {
    size_t nodesMark;  // what was kept before it
    size_t textsMark;
    std::string own;  // its own fields' members as written
    std::vector<Spelling> children = {};
    size_t reading = 0;               // the spelling whose list is being read
    size_t listBegin = 0;             // where that list's value begins
    uint32_t last = KeptTree::kNone;  // the last node kept in that list
  };

  std::pair<size_t, size_t> Marks() const {
    return tree_ ? std::pair{tree_->nodes.size(), tree_->texts.size()} : std::pair<size_t, size_t>{0, 0};
  }

  static size_t Take(std::vector<Spelling>& spellings, const std::string& key) {
    for (size_t i = 0; i < spellings.size(); ++i) {
      if (spellings[i].name != key) continue;
      spellings[i] = Spelling{.name = key};
      return i;
    }
    spellings.push_back(Spelling{.name = key});
    return spellings.size() - 1;
  }

  // The list being read failed with `err`: it is the children list of the
  // node on top, which holds the error for that spelling and reads on past
  // the list.
  void Fail(support::error err, size_t& pos) {
    Open& node = open_.back();
    node.children[node.reading].err = std::move(err);
    pos = SkipValue(t_, node.listBegin);
  }

  // A node kept into the list being read.
  void Link(uint32_t kept, uint32_t& inputFirst, uint32_t& inputLast) {
    if (kept == KeptTree::kNone) return;
    uint32_t& first = open_.empty() ? inputFirst : open_.back().children[open_.back().reading].first;
    uint32_t& last = open_.empty() ? inputLast : open_.back().last;
    if (last == KeptTree::kNone) {
      first = kept;
    } else {
      tree_->nodes[last].next = kept;
    }
    last = kept;
  }

  // The node on top has ended: off the stack, kept or not.
  support::error CloseTop(uint32_t& kept) {
    Open node = std::move(open_.back());
    open_.pop_back();
    node.own += '}';
    const std::pair marks{node.nodesMark, node.textsMark};
    if (node.children.empty()) return Close(node.own, KeptTree::kNullChildren, marks, kept);
    const Spelling& winner = node.children.back();
    if (winner.err) {
      Drop(marks);
      return winner.err;
    }
    return Close(node.own, winner.first, marks, kept);
  }

  // The node's own fields decoded and tested, once its children are known
  // (kept from `marks` on): it is kept, or dropped with them.
  support::error Close(const std::string& own, uint32_t firstChild, std::pair<size_t, size_t> marks, uint32_t& kept) {
    if (own.size() > kMaxFilterNodeBytes) {
      Drop(marks);
      return FilterLimitError{
          support::Sprintf("a node of the input holds more than %d bytes besides its children", kMaxFilterNodeBytes)};
    }
    TreeNode node;
    // "{}" and null set no field.
    if (own.size() > 2) {
      if (auto err = DecodeBody(own, node)) {
        Drop(marks);
        return err;
      }
    }
    if (!query_ || !Keeps(node)) {
      Drop(marks);
      return nullptr;
    }
    if (own.size() > 2) tree_->texts += own;
    tree_->nodes.push_back(KeptTree::Node{
        .textEnd = static_cast<uint32_t>(tree_->texts.size()), .firstChild = firstChild, .next = KeptTree::kNone});
    kept = static_cast<uint32_t>(tree_->nodes.size() - 1);
    return nullptr;
  }

  void Drop(std::pair<size_t, size_t> marks) {
    if (!tree_) return;
    tree_->nodes.resize(marks.first);
    tree_->texts.resize(marks.second);
  }

  // Test functions and suites are kept when the query holds for them; a
  // node of any other type is kept for what lies below it.
  bool Keeps(const TreeNode& node) const {
    query::FilterSubject subject;
    subject.Type = node.Type;
    if (node.Type == testdiscoverer::kTestFunction) {
      subject.TestName = node.Name;
      if (node.Annotations) {
        for (const auto& a : *node.Annotations) subject.Annotations.push_back(a.AnnotationName);
      }
    } else if (node.Type == testdiscoverer::kSuite) {
      subject.SuiteName = node.Name;
    } else {
      return true;
    }
    return query::EvalNode(query_->Root, subject);
  }

  std::string_view t_;
  const query::QueryTree* query_;
  const support::Context& stop_;
  KeptTree* tree_;  // null: the nodes are only checked
  std::vector<Open> open_;
  unsigned nodes_ = 0;
};

}  // namespace

std::string_view KeptTree::Text(uint32_t node) const {
  const uint32_t begin = node == 0 ? 0 : nodes[node - 1].textEnd;
  return std::string_view(texts).substr(begin, nodes[node].textEnd - begin);
}

support::error FilterBodyReader::ReadHead() {
  // Offsets into the body and the kept texts are 32 bits wide.
  if (body_.size() >= std::numeric_limits<uint32_t>::max() - 2) {
    return FilterLimitError{"the request body is too large to filter"};
  }
  QVX_TRY(CheckBodyNesting(body_));
  QVX_TRY(support::CheckJsonText(body_, support::kMaxRequestBodyNesting, stop_, support::IllFormedText::kRefuse));
  // The reader takes a byte order mark before the text as the text's.
  size_t pos = SkipBlanks(body_, body_.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  if (body_[pos] == 'n') return nullptr;
  TestFilterRequest request;
  if (body_[pos] != '{') return DecodeBody(std::string(StandIn(body_[pos])), request);
  // The input's value, of whichever spelling its key takes, and the
  // filter's members as written.
  std::vector<std::pair<std::string, size_t>> inputs;
  std::string own = "{";
  ++pos;
  for (Member m; NextMember(body_, pos, m);) {
    if (support::EqualFold(m.key, "input")) {
      auto same = std::find_if(inputs.begin(), inputs.end(), [&](const auto& input) { return input.first == m.key; });
      if (same != inputs.end()) {
        same->second = m.value;
      } else {
        inputs.emplace_back(m.key, m.value);
      }
    }
    pos = SkipValue(body_, pos);
    if (!OwnField<TestFilterRequest>(m.key, "input")) continue;
    if (own.size() > 1) own += ',';
    own.append(body_.substr(m.begin, pos - m.begin));
  }
  own += '}';
  if (!inputs.empty()) inputBegin_ = inputs.back().second;
  filterError_ = DecodeBody(own, request);
  if (filterError_) return nullptr;
  if (request.Filter.size() > kMaxFilterQueryBytes) {
    return FilterLimitError{support::Sprintf("the filter query is longer than %d bytes", kMaxFilterQueryBytes)};
  }
  filter_ = std::move(request.Filter);
  return nullptr;
}

support::Result<KeptTree> FilterBodyReader::ReadInput(const query::QueryTree* query) {
  KeptTree tree;
  if (inputBegin_ != std::string_view::npos) {
    size_t pos = inputBegin_;
    if (query) {
      // Room for the most the input can hold (a node takes 3 bytes at the
      // least, "{}" and a comma), so that neither list is ever copied to
      // grow; a page of it is taken only once written.
      const size_t rest = body_.size() - inputBegin_;
      tree.nodes.reserve(rest / 3 + 1);
      tree.texts.reserve(rest);
    }
    InputWalker walker(body_, query, stop_, query ? &tree : nullptr);
    QVX_TRY(walker.Input(pos, tree.first));
  }
  QVX_TRY(filterError_);
  return tree;
}

}  // namespace quorvex::server
