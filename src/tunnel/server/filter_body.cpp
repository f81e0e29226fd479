// The walk over the body's text. The text is known to be well-formed JSON
// before the walk begins, so stepping over a value needs no checks; what
// decides a field (its kind, a wrong one's error) is left to the records'
// own decoding, of a node's own fields, or of a stand-in of the same kind
// where a list is not one.
#include "tunnel/server/filter_body.h"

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

// The lists an object holds under keys its list field takes: one per
// spelling, in the order each first came; a spelling that comes again keeps
// its place and takes its last value, and the field takes the last of them,
// as the records' decoding reads such an object.
template <class Value>
struct Spellings {
  std::vector<std::pair<std::string, Value>> lists;

  Value& Take(const std::string& key) {
    for (auto& [name, value] : lists) {
      if (name == key) return value = Value{};
    }
    return lists.emplace_back(key, Value{}).second;
  }
  const Value* Winner() const { return lists.empty() ? nullptr : &lists.back().second; }
};

class InputWalker {
 public:
  InputWalker(std::string_view text, const query::QueryTree* query, const support::Context& stop, KeptTree* tree)
      : t_(text), query_(query), stop_(stop), tree_(tree) {}

  // The list value at `pos` of a record R's field `listKey` (the input or a
  // node's children), its nodes at `depth` + 1: `first` the first kept,
  // KeptTree::kNullChildren for null. `pos` goes past the value whatever
  // comes.
  template <class R>
  support::error ListValue(size_t& pos, int depth, std::string_view listKey, uint32_t& first) {
    const size_t begin = pos;
    first = KeptTree::kNullChildren;
    if (t_[pos] == 'n') {
      pos += 4;
      return nullptr;
    }
    if (t_[pos] != '[') {
      pos = SkipValue(t_, pos);
      return Decoded<R>("{\"" + std::string(listKey) + "\":" + std::string(StandIn(t_[begin])) + "}");
    }
    first = KeptTree::kNoChildKept;
    uint32_t last = KeptTree::kNone;
    for (++pos;;) {
      pos = SkipBlanks(t_, pos);
      if (t_[pos] == ']') {
        ++pos;
        return nullptr;
      }
      if (t_[pos] == ',') {
        ++pos;
        continue;
      }
      support::error err;
      uint32_t kept = KeptTree::kNone;
      if (depth >= support::kMaxDiscoveryTreeDepth) {
        err =
            support::Errorf("json: the discovery tree is nested deeper than %d nodes", support::kMaxDiscoveryTreeDepth);
      } else if (t_[pos] == '{' || t_[pos] == 'n') {
        err = Node(pos, depth + 1, kept);
      } else {
        err = Decoded<R>("{\"" + std::string(listKey) + "\":[" + std::string(StandIn(t_[pos])) + "]}");
      }
      if (err) {
        pos = SkipValue(t_, begin);
        return err;
      }
      if (kept == KeptTree::kNone) continue;
      if (last == KeptTree::kNone) {
        first = kept;
      } else {
        tree_->nodes[last].next = kept;
      }
      last = kept;
    }
  }

 private:
  template <class R>
  static support::error Decoded(const std::string& text) {
    R record;
    return DecodeBody(text, record);
  }

  // The node (an object or null) at `pos`: `kept` its index once kept.
  support::error Node(size_t& pos, int depth, uint32_t& kept) {
    if (++nodes_ % kNodesPerCheck == 0 && stop_.Done()) return stop_.Err();
    const size_t nodesMark = tree_ ? tree_->nodes.size() : 0;
    const size_t textsMark = tree_ ? tree_->texts.size() : 0;
    // Its children, of whichever spelling their key takes, and its own
    // fields' members as written.
    struct Children {
      uint32_t first = KeptTree::kNullChildren;
      support::error err;
    };
    Spellings<Children> children;
    std::string own;
    if (t_[pos] == 'n') {
      pos += 4;
    } else {
      own = "{";
      ++pos;
      for (Member m; NextMember(t_, pos, m);) {
        if (support::EqualFold(m.key, "children")) {
          Children& c = children.Take(m.key);
          c.err = ListValue<TreeNode>(pos, depth, "children", c.first);
          continue;
        }
        pos = SkipValue(t_, pos);
        if (!OwnField<TreeNode>(m.key, "children")) continue;
        if (own.size() > 1) own += ',';
        own.append(t_.substr(m.begin, pos - m.begin));
      }
      own += '}';
    }
    const Children* winner = children.Winner();
    if (winner && winner->err) {
      Drop(nodesMark, textsMark);
      return winner->err;
    }
    return Close(own, winner ? winner->first : KeptTree::kNullChildren, nodesMark, textsMark, kept);
  }

  // The node's own fields decoded and tested, once its children are known
  // (kept from `nodesMark` and `textsMark` on): it is kept, or dropped with
  // them.
  support::error Close(const std::string& own, uint32_t firstChild, size_t nodesMark, size_t textsMark,
                       uint32_t& kept) {
    if (own.size() > kMaxFilterNodeBytes) {
      Drop(nodesMark, textsMark);
      return FilterLimitError{
          support::Sprintf("a node of the input holds more than %d bytes besides its children", kMaxFilterNodeBytes)};
    }
    TreeNode node;
    // "{}" and null set no field.
    if (own.size() > 2) {
      if (auto err = DecodeBody(own, node)) {
        Drop(nodesMark, textsMark);
        return err;
      }
    }
    if (!query_ || !Keeps(node)) {
      Drop(nodesMark, textsMark);
      return nullptr;
    }
    if (own.size() > 2) tree_->texts += own;
    tree_->nodes.push_back(KeptTree::Node{
        .textEnd = static_cast<uint32_t>(tree_->texts.size()), .firstChild = firstChild, .next = KeptTree::kNone});
    kept = static_cast<uint32_t>(tree_->nodes.size() - 1);
    return nullptr;
  }

  void Drop(size_t nodesMark, size_t textsMark) {
    if (!tree_) return;
    tree_->nodes.resize(nodesMark);
    tree_->texts.resize(textsMark);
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
  size_t pos = SkipBlanks(body_, 0);
  if (body_[pos] == 'n') return nullptr;
  TestFilterRequest request;
  if (body_[pos] != '{') return DecodeBody(std::string(StandIn(body_[pos])), request);
  // The input's value, of whichever spelling its key takes, and the
  // filter's members as written.
  Spellings<size_t> inputs;
  std::string own = "{";
  ++pos;
  for (Member m; NextMember(body_, pos, m);) {
    if (support::EqualFold(m.key, "input")) inputs.Take(m.key) = m.value;
    pos = SkipValue(body_, pos);
    if (!OwnField<TestFilterRequest>(m.key, "input")) continue;
    if (own.size() > 1) own += ',';
    own.append(body_.substr(m.begin, pos - m.begin));
  }
  own += '}';
  if (const size_t* input = inputs.Winner()) inputBegin_ = *input;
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
    QVX_TRY(walker.ListValue<TestFilterRequest>(pos, 0, "input", tree.first));
    if (tree.first == KeptTree::kNoChildKept) tree.first = KeptTree::kNone;
  }
  QVX_TRY(filterError_);
  return tree;
}

}  // namespace quorvex::server
