// The filter route reads its body without holding the tree as records: its
// answers must be those of decoding the whole body into its records and
// filtering them, whatever the body holds (keys in any case and repeated,
// values of the wrong kind anywhere, nulls, escapes, nodes nested to the
// limit), for any size of answer; its caps and its budget hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/filter_whole.h"
#include "discovery/testdiscoverer/tree.h"
#include "support/input_limits.h"
#include "support/strings.h"
#include "tunnel/query/query.h"
#include "tunnel/server/body.h"
#include "tunnel/server/filter_body.h"

#include "serve_test_support.h"

namespace quorvex::server {
namespace {

using namespace testsupport;

// The answer of the route as it was first written: the whole body decoded
// into its records, filtered in place, written back.
Reply Whole(const std::string& body) {
  testdiscoverer::TestFilterRequest request;
  if (auto err = DecodeBody(body, request)) return JsonFailure(400, err.Error());
  auto tree = query::Parse(request.Filter);
  if (!tree.ok()) {
    return Reply{.body = "{\"data\":" + support::ToJson("unable to parse filter query: : " + tree.err().Error()) +
                         ",\"status\":\"failed\"}"};
  }
  return Reply{.body = testing::FilteredWhole(std::move(request), *tree)};
}

void ExpectAsWhole(V1& v1, const std::string& body) {
  const Reply want = Whole(body);
  const Reply got = Call(v1, "POST", "/v1/filter", body);
  EXPECT_EQ(got.status, want.status) << body;
  EXPECT_EQ(got.body, want.body) << body;
}

std::string Deep(int depth) {
  std::string body = R"({"filter":"testName=a","input":[)";
  for (int i = 0; i < depth; ++i) body += R"({"type":"folder","name":"f","children":[)";
  body += R"({"type":"test_function","name":"a"})";
  for (int i = 0; i < depth; ++i) body += "]}";
  return body + "]}";
}

TEST(FilterRoute, AnswersAsTheWholeBodyDecodedWould) {
  Fixture f;
  V1 v1(f.deps, support::Context::Background());
  const std::string tree =
      R"([{"name":"Payments","type":"suite","requestId":"s1","file":"pay.js","children":[)"
      R"({"name":"loginWorks","type":"test_function","annotations":[{"annotation_name":"smoke",)"
      R"("annotation_args":[{"name":"n","value":"v"}]}],"runson":[{"os":"linux","browser":"b","version":"1"}]},)"
      R"({"name":"checkout","type":"test_function","enabled":false,"runnable":true,"test_framework":"x",)"
      R"("suites":[{"preserveOrder":true,"dependsOnGroups":{"z":[1,2.5,"a",null,{"k":true}],"a":{}},"testName":"t"}]}]},)"
      R"({"name":"com.shop.CartTest","type":"suiteClass","children":[{"name":"addItem","type":"test_function"}]}])";
  const std::vector<std::string> bodies = {
      // queries, kept and failing
      R"({"filter":"testName=login","input":)" + tree + "}",
      R"({"filter":"annotation=smoke or suite=pay","input":)" + tree + "}",
      R"({"filter":"suite=nope and testName=add","input":)" + tree + "}",
      R"({"filter":"testName=Works testName=log","input":)" + tree + "}",
      R"({"filter":"","input":)" + tree + "}",
      R"({"filter":"testName=a and","input":[]})",
      R"({"input":)" + tree + "}",
      // the top level and the input of every kind
      "null",
      "[]",
      R"("x")",
      "5",
      "true",
      "{}",
      R"({"filter":"a=b"})",
      R"({"filter":"a=b","input":null})",
      R"({"filter":"a=b","input":"x"})",
      R"({"filter":"a=b","input":{}})",
      R"({"filter":"a=b","input":3})",
      R"({"filter":"a=b","input":[1]})",
      R"({"filter":"a=b","input":["s"]})",
      R"({"filter":"a=b","input":[[]]})",
      R"({"filter":"a=b","input":[false]})",
      R"({"filter":"a=b","input":[null,{},null]})",
      // children of every kind, at every depth
      R"({"filter":"a=b","input":[{"children":"x"}]})",
      R"({"filter":"a=b","input":[{"children":{}}]})",
      R"({"filter":"a=b","input":[{"children":[3]}]})",
      R"({"filter":"a=b","input":[{"children":[]}]})",
      R"({"filter":"a=b","input":[{"children":null}]})",
      R"({"filter":"a=b","input":[{"children":[{"children":[{"children":["deep"]}]}]}]})",
      R"({"filter":"a=b","input":[{"children":[null,{"children":null}]}]})",
      // keys in any case, and repeated: of two spellings the one that came
      // last first wins, with the last value of that spelling
      R"({"filter":"a=b","input":[{"children":[{"name":"a"}],"children":[{"name":"b"}]}]})",
      R"({"filter":"a=b","input":[{"children":[{"name":"a"}],"Children":[{"name":"b"}],"children":[7]}]})",
      R"({"filter":"a=b","input":[{"children":[5],"CHILDREN":[{"name":"ok"}]}]})",
      R"({"filter":"a=b","input":[{"CHILDREN":[{"name":"ok"}],"children":[5]}]})",
      R"({"filter":"a=b","input":[{"children":[{"name":"a"}],"children":null}]})",
      R"({"filter":"a=b","input":[5],"Input":[{"name":"x"}]})",
      R"({"filter":"a=b","Input":[{"name":"x"}],"input":[5]})",
      R"({"filter":"a=b","input":[{"name":"x"}],"input":[{"name":"y"}]})",
      R"({"filter":"testName=zzz","FILTER":"testName=a","input":[{"type":"test_function","name":"a"}]})",
      R"({"input":[{"type":"test_function","name":"a","NAME":"b","name":"c","Type":"suite"}],"filter":"suite=b"})",
      // escapes in keys and texts, blanks everywhere, unknown members
      R"({"in\u0070ut":[{"n\u0061me":"log\"in]}","type":"test_function","\u0063hildren":[{"name":"x"}]}],)"
      R"("filter":"testName=log"})",
      " \n{ \"filter\" :\t\"testName=a\" ,\r\n \"input\" : [ { \"name\" : \"a\" , \"type\" : \"test_function\" } , "
      "{ \"children\" : [ ] } ] } \n",
      R"({"meta":{"children":[1,2,{"x":[]}],"input":5},"input":[{"extra":[{"children":5}],"name":"a","n":1e5}],)"
      R"("filter":"a=b"})",
      R"({"filter":"a=b","input":[{"name":"\u2028\u202e\u0007 ünïcode \ud83d\ude00"}]})",
      // own fields of the wrong kind, and which error comes first
      R"({"filter":"a=b","input":[{"name":5}]})",
      R"({"filter":"a=b","input":[{"annotations":"x"}]})",
      R"({"filter":"a=b","input":[{"enabled":"yes"}]})",
      R"({"filter":"a=b","input":[{"runson":[{"os":1}]}]})",
      R"({"filter":"a=b","input":[{"annotations":[{"annotation_args":[{"value":[]}]}]}]})",
      R"({"filter":"a=b","input":[{"name":5,"children":[{"name":true}]}]})",
      R"({"filter":"a=b","input":[{"children":[{"name":true}]},{"name":5}]})",
      R"({"filter":5,"input":[{"name":"a"}]})",
      R"({"filter":5,"input":[1]})",
      R"({"filter":5,"input":"x"})",
      R"({"filter":null,"input":[]})",
      // bodies that are not JSON
      R"({"filter":"a=b","input":[})",
      "{} x",
      "",
      "{\"filter\":\"a=b\",\"input\":[{\"name\":\"\xff\"}]}",
      R"({"filter":"a=b","input":[{"name":"\ud800"}]})",
      "\xEF\xBB\xBF{\"filter\":\"a=b\",\"input\":[{\"name\":\"a\"}]}",
      "\xEF\xBB\xBF[]",
      // the deepest tree there may be, and one node deeper
      Deep(support::kMaxDiscoveryTreeDepth - 1),
      Deep(support::kMaxDiscoveryTreeDepth),
  };
  for (const auto& body : bodies) ExpectAsWhole(v1, body);
}

// Bodies made at random from the pieces that matter: keys of every field in
// several spellings, repeated, values of every kind at every place.
class BodyMaker {
 public:
  explicit BodyMaker(unsigned seed) : random_(seed) {}

  std::string Body() {
    std::string members;
    Members(members, {"input", "Input", "input", "filter", "FILTER", "other"}, 0);
    if (Pick(5) == 0) return "{" + members + "}";
    static const char* queries[] = {"testName=a", "annotation=s or suite=S", "testName!=b and annotation=s",
                                    "suite=s testName=a"};
    return R"({"filter":")" + std::string(queries[Pick(std::size(queries))]) + "\"" + (members.empty() ? "" : ",") +
           members + "}";
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  void Members(std::string& out, const std::vector<std::string>& keys, int depth) {
    const size_t n = Pick(5);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      const std::string& key = keys[Pick(keys.size())];
      out += '"' + key + "\":";
      Value(out, key, depth);
    }
  }

  void Value(std::string& out, const std::string& key, int depth) {
    const bool list = support::EqualFold(key, "input") || support::EqualFold(key, "children");
    if (list && Pick(4) > 0) {
      out += '[';
      const size_t n = depth < 4 ? Pick(4) : 0;
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (Pick(24) == 0) {
          Scalar(out);
        } else if (Pick(8) == 0) {
          out += "null";
        } else {
          Node(out, depth + 1);
        }
      }
      out += ']';
      return;
    }
    if (support::EqualFold(key, "filter") && Pick(4) > 0) {
      static const char* queries[] = {"testName=a", "annotation=s or suite=S", "testName!=b and annotation=s", "",
                                      "testName=",  "suite=s testName=a"};
      out += '"' + std::string(queries[Pick(std::size(queries))]) + '"';
      return;
    }
    if (support::EqualFold(key, "annotations") && Pick(3) > 0) {
      out += Pick(2) ? R"([{"annotation_name":"s"}])" : R"([{"annotation_name":"x","annotation_args":[{}]}])";
      return;
    }
    if ((key == "type" || key == "Type") && Pick(3) > 0) {
      static const char* types[] = {"test_function", "suite", "folder", "suiteClass"};
      out += '"' + std::string(types[Pick(std::size(types))]) + '"';
      return;
    }
    if (key == "enabled" && Pick(4) > 0) {
      out += Pick(2) ? "true" : "null";
      return;
    }
    if (key == "runson" && Pick(4) > 0) {
      out += Pick(2) ? R"([{"os":"l","version":"1"}])" : "[]";
      return;
    }
    if (support::EqualFold(key, "name") && Pick(3) > 0) {
      static const char* names[] = {"a", "S", "ab", "sa"};
      out += '"' + std::string(names[Pick(std::size(names))]) + '"';
      return;
    }
    Scalar(out);
  }

  void Node(std::string& out, int depth) {
    out += '{';
    Members(out, {"children", "Children", "name", "NAME", "type", "Type", "annotations", "enabled", "runson", "x"},
            depth);
    out += '}';
  }

  void Scalar(std::string& out) {
    static const char* values[] = {"1", "\"t\"", "true", "null", "{}", "[]", "{\"children\":[1]}", "[{}]"};
    out += values[Pick(std::size(values))];
  }

  std::mt19937 random_;
};

TEST(FilterRoute, AnswersAsTheWholeBodyDecodedWouldForBodiesMadeAtRandom) {
  Fixture f;
  V1 v1(f.deps, support::Context::Background());
  BodyMaker maker(20261217);
  for (int i = 0; i < 5000; ++i) ExpectAsWhole(v1, maker.Body());
}

// An answer larger than is sent whole is written in pieces, which together
// are the answer.
TEST(FilterRoute, ALargeAnswerIsWrittenInPieces) {
  Fixture f;
  V1 v1(f.deps, support::Context::Background());
  std::string body = R"({"filter":"testName=a","input":[)";
  for (int i = 0; i < 20000; ++i) {
    body += (i ? "," : "") + std::string(R"({"name":"s","type":"suite","children":[{},null,)") +
            R"({"name":"a","type":"test_function"},{"name":"b","type":"test_function"}]})";
  }
  body += "]}";
  bool pieces = false;
  for (auto& route : v1.RegisterRoutes()) {
    if (route.path == "/v1/filter")
      pieces = static_cast<bool>(route.handler(body, support::Context::Background()).rest);
  }
  EXPECT_TRUE(pieces);
  const Reply whole = Call(v1, "POST", "/v1/filter", body);
  ASSERT_GT(whole.body.size(), size_t{2} << 20);
  EXPECT_EQ(whole.body, Whole(body).body);
}

TEST(FilterRoute, AQueryOrANodePastItsCapIsRefused) {
  Fixture f;
  V1 v1(f.deps, support::Context::Background());
  const std::string atCap = "testName=" + std::string(kMaxFilterQueryBytes - 9, 'a');
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"filter":")" + atCap + R"(","input":[{"type":"test_function","name":"a"}]})", 200,
       R"({"data":[],"status":"success"})"},
      {R"({"filter":")" + atCap + R"(a","input":[]})", 413,
       R"({"error":"the filter query is longer than 65536 bytes","status":"failed"})"},
      {R"({"filter":"testName=a","input":[{"name":")" + std::string(kMaxFilterNodeBytes, 'n') + R"("}]})", 413,
       R"({"error":"a node of the input holds more than 65536 bytes besides its children","status":"failed"})"},
  };
  for (const auto& c : cases) {
    const Reply reply = Call(v1, "POST", "/v1/filter", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  // A node's children do not count against its cap.
  std::string big = R"({"filter":"testName=a","input":[{"name":"x","children":[)";
  for (int i = 0; i < 5000; ++i) big += (i ? "," : "") + std::string(R"({"name":"a","type":"test_function"})");
  EXPECT_EQ(Call(v1, "POST", "/v1/filter", big + "]}]}").status, 200);
}

// Filters whose bodies together would pass the budget wait their turn: the
// one holding it keeps it until its answer has been written; a stop refuses
// the one waiting.
TEST(FilterRoute, FiltersWaitWhileTheBudgetIsTaken) {
  Fixture f;
  std::string body = R"({"filter":"testName=a","input":[)";
  for (int i = 0; i < 40000; ++i) body += (i ? "," : "") + std::string(R"({"name":"a","type":"test_function"})");
  body += "]}";
  f.deps.filterBytesAtOnce = body.size();
  auto [serveCtx, stop] = support::WithCancel(support::Context::Background());
  V1 v1(f.deps, serveCtx);
  auto routes = v1.RegisterRoutes();
  const Route& filter =
      *std::find_if(routes.begin(), routes.end(), [](const Route& r) { return r.path == "/v1/filter"; });

  Reply first = filter.handler(body, serveCtx);  // its answer not written yet
  ASSERT_TRUE(first.rest);
  Reply second;
  std::thread waiting(
      [&] { second = Call(v1, "POST", "/v1/filter", R"({"filter":"testName=a","input":[]})", serveCtx); });
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::Peek<V1>::FiltersWaiting(v1) == 1; }));
  first = Reply{};  // the answer goes, and the budget with it
  waiting.join();
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"data":[],"status":"success"})");

  Reply third = filter.handler(body, serveCtx);
  Reply fourth;
  std::thread refused([&] { fourth = Call(v1, "POST", "/v1/filter", body, serveCtx); });
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::Peek<V1>::FiltersWaiting(v1) == 1; }));
  stop();
  refused.join();
  EXPECT_EQ(fourth.status, 503);
  EXPECT_EQ(fourth.body, "the server is stopping\n");
  // The answer under way ends unfinished.
  std::string rest;
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) ended = !third.rest(rest).ok();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace quorvex::server
