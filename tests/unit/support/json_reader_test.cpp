// The JSON reader builds the same ordered tree as the library's own builder
// (a name that comes again keeps its first place and takes its last value),
// whatever the size of an object, refuses what the library refuses with the
// same texts, and stops once its context is done.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/json_codec.h"
#include "support/json_node.h"

namespace quorvex::support {
namespace {

using Json = nlohmann::ordered_json;

// An object of `n` members "k0".."k<n-1>", with `extra` appended as is.
std::string Members(int n, const std::string& extra = "") {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  return text + extra + "}";
}

TEST(JsonReaderTest, BuildsTheLibrarysTreeWithRepeatedNamesInSmallAndLargeObjects) {
  const std::string cases[] = {
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"name": 1, "Name": 2, "name": 3})",
      R"({"a": {"x": 1, "x": [1, 2]}, "a": {"y": null}, "b": [{"c": 1, "c": 2}]})",
      R"([1, "two", 3.5, true, null, {}, [], {"": 1, "": 2}])",
      R"("text")",
      Members(15, R"(,"k0":"again")"),
      Members(16, R"(,"k15":"last")"),
      Members(40, R"(,"k0":"first","k39":{"deep":1},"k20":[1],"new":1,"k0":"twice")"),
      "{\"outer\":" + Members(100, R"(,"k50":"inner")") + ",\"outer\":" + Members(30) + "}",
  };
  for (const std::string& text : cases) {
    auto read = ParseJsonNode(text, IllFormedText::kReplace);
    ASSERT_TRUE(read.ok()) << text << ": " << read.err().Error();
    EXPECT_EQ(DumpJson(*read), DumpJson(Json::parse(text))) << text;
  }
}

TEST(JsonReaderTest, ReadsAHundredThousandMembersInOrder) {
  auto read = ParseJsonNode(Members(100000, R"(,"k99999":"last","k0":"first")"), IllFormedText::kReplace);
  ASSERT_TRUE(read.ok()) << read.err().Error();
  ASSERT_EQ(read->size(), 100000u);
  const auto members = read->get_ref<const Json::object_t&>().begin();
  EXPECT_EQ(members->first, "k0");
  EXPECT_EQ(members->second, "first");
  EXPECT_EQ((members + 5000)->first, "k5000");
  EXPECT_EQ((members + 5000)->second, 5000);
  EXPECT_EQ((members + 99999)->second, "last");
}

TEST(JsonReaderTest, RefusesWhatTheLibraryRefusesWithItsText) {
  for (const char* text : {"{\"a\": ", "not json", "", "{\"a\": 1} trailing", "[1e400]", "{\"a\" 1}", "[1,]"}) {
    auto read = ParseJsonNode(text, IllFormedText::kReplace);
    ASSERT_FALSE(read.ok()) << text;
    std::string want;
    try {
      ADD_FAILURE() << "the library reads " << Json::parse(text).dump();
    } catch (const nlohmann::json::exception& e) {
      want = "invalid JSON: " + JsonParseErrorText(e);
    }
    EXPECT_EQ(read.err().Error(), want) << text;
  }
}

TEST(JsonReaderTest, AFirstValueLeavesWhatFollowsUnreadAndATextEndingInsideItIsToldApart) {
  struct Case {
    std::string text;
    std::string read;  // the value read; empty: refused
    bool endedEarly;
  };
  const Case cases[] = {
      {R"({"a": 1} trailing {)", R"({"a":1})", false},
      {"  [1, 2]\n[3", "[1,2]", false},
      {R"("text" 1)", R"("text")", false},
      {R"({"a": [1)", "", true},
      {R"(["x)", "", true},
      {"", "", true},
      {R"({"a" 1})", "", false},
      {"not json", "", false},
  };
  for (const Case& c : cases) {
    auto read = ParseJsonNode(c.text, IllFormedText::kReplace, kMaxNestingDepth, {}, JsonExtent::kFirstValue);
    if (!c.read.empty()) {
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.err().Error();
      EXPECT_EQ(DumpJson(*read), c.read);
      continue;
    }
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(As<JsonEndedEarly>(read.err()) != nullptr, c.endedEarly) << c.text << ": " << read.err().Error();
    // Told apart by its kind alone: the text is the whole reader's.
    EXPECT_EQ(read.err().Error(), ParseJsonNode(c.text, IllFormedText::kReplace).err().Error()) << c.text;
  }
}

TEST(JsonReaderTest, StopsOnceItsContextIsDone) {
  std::string list = "[0";
  for (int i = 0; i < 100000; ++i) list += ",1";
  list += "]";
  auto [ctx, cancel] = WithCancel(Context::Background());
  ASSERT_TRUE(ParseJsonNode(list, IllFormedText::kReplace, kMaxNestingDepth, ctx).ok());
  cancel();
  auto stopped = ParseJsonNode(list, IllFormedText::kReplace, kMaxNestingDepth, ctx);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(Is(stopped.err(), Canceled)) << stopped.err().Error();

  // The record decoder hands its context to the reader.
  std::map<std::string, int> decoded{{"kept", 1}};
  error err = FromServiceJson(Members(10000), decoded, {.lookupEnv = {}, .maxNesting = kMaxNestingDepth, .stop = ctx});
  EXPECT_TRUE(Is(err, Canceled)) << (err ? err.Error() : "no error");
  EXPECT_EQ(decoded, (std::map<std::string, int>{{"kept", 1}}));
}

}  // namespace
}  // namespace quorvex::support
