// The server-sent-events reader: every field form, the three line ends, a
// sample stream split at every point (and at every pair of points), the size
// limit, and random splits of random streams.
#include "support/sse_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvex::support {
namespace {

// Holds what one run of the parser produced: every event handed to the callback, and the error
// from the last Feed call made. Because FeedPieces stops at the first failure, err holds either
// that failure or the result of the final successful call.
struct Got {
  std::vector<SSEEvent> events;
  error err;
};

// Uses one parser for all pieces, so anything a piece leaves unfinished carries into the next Feed
// call. It stops at the first failing call, leaving later pieces unfed, but the events delivered
// before the failure stay in the result.
Got FeedPieces(const std::vector<std::string>& pieces, size_t limit = SSEParser::kMaxEventBytes) {
  SSEParser parser(limit);
  Got got;
  for (const auto& piece : pieces) {
    got.err = parser.Feed(piece, [&](const SSEEvent& e) { got.events.push_back(e); });
    if (got.err) break;
  }
  return got;
}

// Feeds the text as a single piece; the split tests compare their results against this one.
Got FeedAll(const std::string& text) {
  return FeedPieces({text});
}

// Flattens events to one comparable string, so a mismatch prints readably; an event of type A with
// data 1 and no id becomes "[A|1|]", and an empty list becomes "".
std::string Describe(const std::vector<SSEEvent>& events) {
  std::string out;
  for (const auto& e : events) out += "[" + e.type + "|" + e.data + "|" + e.id + "]";
  return out;
}

struct FieldCase {
  std::string name;
  std::string stream;
  std::string want;  // Describe of the events
};

class FieldFormsTest : public ::testing::TestWithParam<FieldCase> {};

// Each case feeds its stream whole; it must end with no error and with exactly the described
// events, so an event left without its closing blank line must not appear.
TEST_P(FieldFormsTest, ReadsTheEvents) {
  const auto& c = GetParam();
  Got got = FeedAll(c.stream);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(Describe(got.events), c.want);
}

// The lambda turns each case's name into the test's name. Where a hex escape is followed by text
// starting with a hex digit, as in "\xBF" before "data", the literal is split so the digit is not
// read into the escape. The NUL case passes an explicit length of 18 so the string keeps the bytes
// after the NUL.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldFormsTest,
    ::testing::Values(FieldCase{"DataWithBlank", "data: x\n\n", "[message|x|]"},
                      FieldCase{"DataWithoutBlank", "data:x\n\n", "[message|x|]"},
                      FieldCase{"OnlyOneBlankRemoved", "data:  x\n\n", "[message| x|]"},
                      FieldCase{"DataWithoutColon", "data\n\n", "[message||]"},
                      FieldCase{"DataLinesJoined", "data: a\ndata: b\ndata:\n\n", "[message|a\nb\n|]"},
                      FieldCase{"ValueKeepsColons", "data: {\"a\":\"b:c\"}\n\n", "[message|{\"a\":\"b:c\"}|]"},
                      FieldCase{"EventType", "event: JOB_UPDATED\ndata: 1\n\n", "[JOB_UPDATED|1|]"},
                      FieldCase{"TypeResetAfterDispatch", "event: A\ndata: 1\n\ndata: 2\n\n", "[A|1|][message|2|]"},
                      FieldCase{"TypeWithoutDataDropped", "event: A\n\ndata: 2\n\n", "[message|2|]"},
                      FieldCase{"Comment", ": keep-alive\ndata: 1\n:another\n\n", "[message|1|]"},
                      FieldCase{"IdKeptAcrossEvents", "id: 7\ndata: 1\n\ndata: 2\n\n", "[message|1|7][message|2|7]"},
                      FieldCase{"IdWithNulIgnored", std::string("id: 1\0 2\ndata: x\n\n", 18), "[message|x|]"},
                      FieldCase{"RetryReadAndUnused", "retry: 3000\ndata: 1\n\n", "[message|1|]"},
                      FieldCase{"UnknownFieldIgnored", "foo: bar\ndata: 1\n\n", "[message|1|]"},
                      FieldCase{"FieldNamesAreExact", "Data: 1\nEVENT: x\ndata: 2\n\n", "[message|2|]"},
                      FieldCase{"NoDataNoEvent", "event: connection\nid: 3\n\n", ""},
                      FieldCase{"UnfinishedEventNotDispatched", "data: 1\n\ndata: 2\n", "[message|1|]"},
                      FieldCase{"ByteOrderMarkSkipped",
                                "\xEF\xBB\xBF"
                                "data: 1\n\n",
                                "[message|1|]"},
                      FieldCase{"MarkOnlyAtTheStart",
                                "data: 1\n\n\xEF\xBB\xBF"
                                "data: 2\n\n",
                                "[message|1|]"},
                      FieldCase{"LineFeeds", "event: a\ndata: 1\n\n", "[a|1|]"},
                      FieldCase{"CarriageReturns", "event: a\rdata: 1\r\r", "[a|1|]"},
                      FieldCase{"CRLF", "event: a\r\ndata: 1\r\n\r\n", "[a|1|]"},
                      FieldCase{"MixedLineEnds", "data: 1\r\ndata: 2\rdata: 3\n\r\n", "[message|1\n2\n3|]"},
                      FieldCase{"CRThenLFIsOneEnd", "data: 1\r\n\r\ndata: 2\n\n", "[message|1|][message|2|]"}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

// A stream with every field form and line end, and events that span lines.
const std::string kSample =
    "\xEF\xBB\xBF: hello\r\n"
    "event: connection\ndata: {\"ok\":true}\n\n"
    "id: 41\rretry: 10\revent: JOB_UPDATED\rdata: {\"jobId\":\"j\",\r"
    "data: \"status\":\"running\"}\r\r"
    "event:STAGE_UPDATED\r\ndata:x\r\ndata\r\n\r\n"
    "data: last\n\n";

// Gets the reference result by feeding the sample whole, then checks every single split point and
// every pair of split points against it. That makes (n+1)(n+2)/2 three-piece feeds for a sample of
// n bytes, and the first mismatch stops the test, naming where it split.
TEST(SSEParserTest, EverySplitPointGivesTheSameEvents) {
  const Got whole = FeedAll(kSample);
  ASSERT_FALSE(whole.err);
  // The four events are connection, JOB_UPDATED, STAGE_UPDATED and the final message, which still
  // carries id 41. The leading comment and the retry line add none.
  ASSERT_EQ(whole.events.size(), 4u);
  EXPECT_EQ(whole.events[1].type, "JOB_UPDATED");
  // Two data lines ended by CR are joined with "\n", and no CR is left in the data.
  EXPECT_EQ(whole.events[1].data, "{\"jobId\":\"j\",\n\"status\":\"running\"}");
  EXPECT_EQ(whole.events[1].id, "41");
  const std::string want = Describe(whole.events);

  // i runs up to the size itself, so one of the two pieces may be empty.
  for (size_t i = 0; i <= kSample.size(); ++i) {
    Got one = FeedPieces({kSample.substr(0, i), kSample.substr(i)});
    ASSERT_EQ(Describe(one.events), want) << "split at " << i;
    for (size_t j = i; j <= kSample.size(); ++j) {
      // When j equals i the middle piece is empty, so an empty Feed call in mid-stream is covered
      // too.
      Got two = FeedPieces({kSample.substr(0, i), kSample.substr(i, j - i), kSample.substr(j)});
      ASSERT_EQ(Describe(two.events), want) << "split at " << i << " and " << j;
    }
  }
}

// With one-byte pieces every "\r\n" in the sample arrives as two Feed calls and the byte order
// mark as three, yet the events must equal those of the whole feed.
TEST(SSEParserTest, ByteByByte) {
  std::vector<std::string> bytes;
  for (char c : kSample) bytes.emplace_back(1, c);
  EXPECT_EQ(Describe(FeedPieces(bytes).events), Describe(FeedAll(kSample).events));
}

TEST(SSEParserTest, AnEventUpToTheLimitPasses) {
  const size_t limit = 64;
  // "data: " + payload + "\n" is pending until the line ends: exactly the limit.
  const std::string payload(limit - 7, 'a');
  Got got = FeedPieces({"data: " + payload + "\n", "\n"}, limit);
  EXPECT_FALSE(got.err);
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0].data, payload);
}

TEST(SSEParserTest, AnEventOverTheLimitFailsTheStream) {
  const size_t limit = 64;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  // The last case's lines are each 17 bytes and well under the limit, but together they pass 64
  // bytes before the blank line. The second case's pieces are 40 bytes each and are only over the
  // limit together.
  const std::vector<Case> cases = {
      {"one long line", {std::string(65, 'x')}},
      {"a long line in pieces", {std::string(40, 'x'), std::string(40, 'x')}},
      {"many data lines",
       {"data: 0123456789\ndata: 0123456789\ndata: 0123456789\ndata: 0123456789\n"
        "data: 0123456789\ndata: 0123456789\ndata: 0123456789\n"}},
  };
  for (const auto& c : cases) {
    Got got = FeedPieces(c.pieces, limit);
    ASSERT_TRUE(got.err) << c.name;
    // The message must name the limit in use, and no event may have been dispatched.
    EXPECT_NE(got.err.Error().find("larger than 64 bytes"), std::string::npos) << got.err.Error();
    EXPECT_TRUE(got.events.empty()) << c.name;
  }

  // Once failed, the stream stays failed.
  SSEParser parser(limit);
  std::vector<SSEEvent> events;
  EXPECT_TRUE(parser.Feed(std::string(100, 'x'), [&](const SSEEvent& e) { events.push_back(e); }));
  // This input would end the over-long line and then hold a valid event, yet the call still fails
  // and nothing is dispatched.
  EXPECT_TRUE(parser.Feed("\n\ndata: 1\n\n", [&](const SSEEvent& e) { events.push_back(e); }));
  EXPECT_TRUE(events.empty());
}

TEST(SSEParserTest, TheDefaultLimitIsOneMebibyte) {
  EXPECT_EQ(SSEParser::kMaxEventBytes, size_t{1} << 20);
  // "data: " plus 1048576 bytes is 6 bytes over the default limit, and the stream fails without
  // any line end arriving.
  Got over = FeedPieces({"data: ", std::string(size_t{1} << 20, 'a')});
  EXPECT_TRUE(over.err);
}

// Stands in for a fuzz target: random streams of every form, split at random
// points, read as the whole stream is.
TEST(SSEParserTest, RandomSplitsOfRandomStreams) {
  // The fixed seed makes every run build the same 2000 streams, so a failing stream reproduces.
  // The parts include a bare CR, CRLF, the byte order mark and the two-byte "é". A stream has at
  // most 40 parts of at most 8 bytes each, far below the default limit, so a whole feed must not
  // fail.
  std::mt19937 rng(20240501);
  const std::vector<std::string> parts = {"data: ", "data:", "data",      "event: ",      "id: ", "retry: 5",
                                          ": c",    "x",     "{\"a\":1}", "\n",           "\r",   "\r\n",
                                          "\n\n",   ":",     " ",         "\xEF\xBB\xBF", "é"};
  for (int round = 0; round < 2000; ++round) {
    std::string stream;
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < n; ++i) stream += parts[std::uniform_int_distribution<size_t>(0, parts.size() - 1)(rng)];
    const Got whole = FeedAll(stream);
    ASSERT_FALSE(whole.err);

    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < stream.size()) {
      // Piece lengths run from 0 to 6, so empty Feed calls occur. substr shortens the last piece
      // when len runs past the end, and at then passes the end, which ends the loop.
      const size_t len = std::uniform_int_distribution<size_t>(0, 6)(rng);
      pieces.push_back(stream.substr(at, len));
      at += len;
    }
    ASSERT_EQ(Describe(FeedPieces(pieces).events), Describe(whole.events)) << "stream: " << stream;
  }
}

}  // namespace
}  // namespace quorvex::support
