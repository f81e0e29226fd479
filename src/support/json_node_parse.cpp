// The JSON reader of the codec: the parser's events build the ordered tree
// here rather than in the library's own builder, whose objects look up each
// new member by walking all the members before it, so an object of n members
// took time n squared to read.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "support/format.h"
#include "support/json_nesting.h"
#include "support/json_node.h"
#include "support/json_repair.h"

namespace quorvex::support {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t;

// Up to this many members a new name is compared with each one; past it an
// object gets an index of its names.
constexpr size_t kIndexFrom = 16;
// The context is asked after this many values, keys and brackets.
constexpr unsigned kEventsPerCheck = 4096;

// The positions of an object's members, hashed and compared by the names at
// those positions, so that the index holds no copy of a name. The members
// live behind the tree node's pointer, which stays put while the node moves.
struct NameAt {
  const Members* members;
  size_t operator()(size_t i) const { return std::hash<std::string>()((members->begin() + i)->first); }
  bool operator()(size_t a, size_t b) const { return (members->begin() + a)->first == (members->begin() + b)->first; }
};

// Builds the tree, or with `build` false only follows the events (a check
// of the text).
class OrderedTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  OrderedTreeBuilder(const Context& stop, size_t textSize, bool build)
      : stop_(stop), textSize_(textSize), build_(build) {}

  bool null() override { return Put(nullptr); }
  bool boolean(bool value) override { return Put(value); }
  bool number_integer(number_integer_t value) override { return Put(value); }
  bool number_unsigned(number_unsigned_t value) override { return Put(value); }
  bool number_float(number_float_t value, const string_t& /*literal*/) override { return Put(value); }
  bool string(string_t& value) override { return Put(std::move(value)); }
  bool binary(binary_t& /*value*/) override { return Fail(New("invalid JSON: binary values are not JSON")); }
  bool start_object(std::size_t /*elements*/) override { return Open(Json::object()); }
  bool key(string_t& name) override {
    if (build_) open_.back().key = std::move(name);
    return Tick();
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*elements*/) override { return Open(Json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& ex) override {
    std::string text = "invalid JSON: " + JsonParseErrorText(ex);
    if (position >= textSize_) return Fail(JsonEndedEarly{std::move(text)});
    return Fail(New(std::move(text)));
  }

  Json& root() { return root_; }
  const error& failure() const { return failure_; }

 private:
  struct OpenNode {
    Json node;
    std::string key;  // the name of the member whose value comes next
    std::unordered_set<size_t, NameAt, NameAt> index{0, NameAt{nullptr}, NameAt{nullptr}};
    bool indexed = false;
  };

  bool Fail(error why) {
    if (!failure_) failure_ = std::move(why);
    return false;
  }

  bool Tick() {
    if (++events_ % kEventsPerCheck != 0 || !stop_.Done()) return true;
    return Fail(Errorf("reading JSON: %w", stop_.Err()));
  }

  bool Open(Json node) {
    if (!build_) return Tick();
    open_.push_back({.node = std::move(node), .key = {}});
    return Tick();
  }

  bool Close() {
    if (!build_) return Tick();
    Json done = std::move(open_.back().node);
    open_.pop_back();
    return Put(std::move(done));
  }

  bool Put(Json value) {
    if (!build_) return Tick();
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().node.is_array()) {
      open_.back().node.get_ref<Json::array_t&>().push_back(std::move(value));
    } else {
      AddMember(open_.back(), std::move(value));
    }
    return Tick();
  }

  // Makes room for one more member, moving the values across: the list's own
  // growth copies its members (a member's constant name makes moving one
  // possibly throwing), and a member read before others may hold a whole
  // subtree, so a tree whose nodes list their children first took time its
  // depth squared.
  static void MakeRoom(Members::Container& list) {
    if (list.size() < list.capacity()) return;
    Members::Container grown;
    grown.reserve(std::max<size_t>(4, 2 * list.capacity()));
    for (auto& member : list) grown.emplace_back(member.first, std::move(member.second));
    list.swap(grown);
  }

  // A name seen before in the object keeps its place and takes the new value.
  static void AddMember(OpenNode& object, Json value) {
    Members& members = object.node.get_ref<Members&>();
    auto& list = static_cast<Members::Container&>(members);
    MakeRoom(list);
    if (!object.indexed && members.size() < kIndexFrom) {
      for (auto& member : list) {
        if (member.first == object.key) {
          member.second = std::move(value);
          return;
        }
      }
      list.emplace_back(std::move(object.key), std::move(value));
      return;
    }
    if (!object.indexed) {
      const NameAt byName{&members};
      object.index = std::unordered_set<size_t, NameAt, NameAt>(members.size() * 2, byName, byName);
      for (size_t i = 0; i < members.size(); ++i) object.index.insert(i);
      object.indexed = true;
    }
    // The member goes in first, so that the index can compare its name.
    list.emplace_back(std::move(object.key), std::move(value));
    const auto [at, added] = object.index.insert(members.size() - 1);
    if (!added) {
      (list.begin() + static_cast<std::ptrdiff_t>(*at))->second = std::move(list.back().second);
      list.pop_back();
    }
  }

  const Context& stop_;
  const size_t textSize_;
  const bool build_;
  std::vector<OpenNode> open_;
  Json root_;
  error failure_;
  unsigned events_ = 0;
};

// Reads `text` into `root` (or, with `build` false, only checks it): nil
// once it was read whole.
error ReadJson(std::string_view text, int maxNesting, const Context& stop, JsonExtent extent, IllFormedText illFormed,
               bool build, Json& root) {
  const JsonTextScan scan = ScanJsonText(text, maxNesting);
  if (scan.depth > maxNesting) {
    return InputLimitError{Sprintf("invalid JSON: the document nests deeper than %d levels", maxNesting)};
  }
  std::string repaired;
  if (illFormed == IllFormedText::kReplace && scan.illFormedAt != std::string_view::npos) {
    repaired = RepairJsonText(text, scan.illFormedAt);
    text = repaired;
  }
  OrderedTreeBuilder builder(stop, text.size(), build);
  const bool strict = extent == JsonExtent::kWholeText;
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, strict)) {
      root = std::move(builder.root());
      return nullptr;
    }
  } catch (const nlohmann::json::exception& e) {
    return New("invalid JSON: " + JsonParseErrorText(e));
  }
  if (builder.failure()) return builder.failure();
  return New("invalid JSON: the document ended early");
}

}  // namespace

Result<Json> ParseJsonNode(std::string_view text, IllFormedText illFormed, int maxNesting, const Context& stop,
                           JsonExtent extent) {
  Json root;
  QVX_TRY(ReadJson(text, maxNesting, stop, extent, illFormed, true, root));
  return root;
}

error CheckJsonText(std::string_view text, int maxNesting, const Context& stop, IllFormedText illFormed) {
  Json none;
  return ReadJson(text, maxNesting, stop, JsonExtent::kWholeText, illFormed, false, none);
}

}  // namespace quorvex::support
