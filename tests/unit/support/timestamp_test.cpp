// Service times: RFC 3339 read and written back in the zone they came in, the
// unset time, spans between times, and the JSON codec of times, durations and floats.
#include "support/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "support/json_codec.h"

namespace quorvex::support {
namespace {

using namespace std::chrono_literals;

// Each text must format back as given, except that trailing zeros of the fraction are dropped,
// fraction digits beyond nine are cut to nine, and an offset of +00:00 is written as Z. The
// default Timestamp is year 1 at midnight UTC and counts as zero; one nanosecond later does not.
TEST(Timestamp, ReadsAndWritesBackInTheGivenZone) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.5Z", "2024-05-01T10:20:30.5Z"},
      {"2024-05-01T10:20:30.120000Z", "2024-05-01T10:20:30.12Z"},
      {"2024-05-01T10:20:30.000000000Z", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.1234567891234Z", "2024-05-01T10:20:30.123456789Z"},
      {"2024-02-29T23:59:59+05:30", "2024-02-29T23:59:59+05:30"},
      {"2024-01-01T00:30:00-08:00", "2024-01-01T00:30:00-08:00"},
      {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& [in, out] : cases) {
    auto t = Timestamp::Parse(in);
    ASSERT_TRUE(t.ok()) << in << ": " << t.err().Error();
    EXPECT_EQ(t->Format(), out) << in;
  }
  EXPECT_EQ(Timestamp().Format(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Timestamp().IsZero());
  EXPECT_TRUE(Timestamp::Parse("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_FALSE(Timestamp::Parse("0001-01-01T00:00:00.000000001Z")->IsZero());
  // One moment in two zones.
  const Span none =
      SpanBetween(*Timestamp::Parse("2024-01-01T00:00:00Z"), *Timestamp::Parse("2024-01-01T05:30:00+05:30"));
  EXPECT_EQ(none.length, 0ns);
  EXPECT_EQ(none.fault, Span::Fault::kNone);
  // The same instant in two zones gives a span of 0, yet the two values compare unequal, so
  // equality also takes the zone into account; SpanBetween is how these tests compare moments.
  EXPECT_NE(*Timestamp::Parse("2024-01-01T05:30:00+05:30"), *Timestamp::Parse("2024-01-01T00:00:00Z"));
}

// A moment of the clock shown in a zone: the local calendar across a day's
// and a year's end, and the time before 1970.
TEST(Timestamp, AClockMomentShownInAZone) {
  using std::chrono::system_clock;
  // offset is in seconds east of UTC. 1700000000 is 22:13:20 UTC, and +05:30 (19800 s) moves it
  // past midnight to 03:43:20 on the 15th. 1704067199 is the last second of 2023 UTC, so -08:00
  // stays in 2023 and +01:00 crosses into 2024. One second before the epoch plus 250 ms shows as
  // 23:59:59.25 on 1969-12-31.
  const struct {
    system_clock::time_point when;
    int32_t offset;
    const char* shown;
  } cases[] = {
      {system_clock::from_time_t(1700000000), 0, "2023-11-14T22:13:20Z"},
      {system_clock::from_time_t(1700000000), 5 * 3600 + 1800, "2023-11-15T03:43:20+05:30"},
      {system_clock::from_time_t(1704067199), -8 * 3600, "2023-12-31T15:59:59-08:00"},
      {system_clock::from_time_t(1704067199), 3600, "2024-01-01T00:59:59+01:00"},
      {system_clock::from_time_t(-1) + 250ms, 0, "1969-12-31T23:59:59.25Z"},
  };
  for (const auto& c : cases) {
    const Timestamp t = Timestamp::InZone(c.when, c.offset);
    EXPECT_EQ(t.Format(), c.shown);
    // Parsing the shown text back must give the same instant, with no fault and a span of 0.
    EXPECT_EQ(SpanBetween(t, *Timestamp::Parse(c.shown)).fault, Span::Fault::kNone) << c.shown;
    EXPECT_EQ(SpanBetween(t, *Timestamp::Parse(c.shown)).length, 0ns) << c.shown;
  }
}

TEST(Timestamp, RefusesOtherForms) {
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01 10:20:30Z", "2024-05-01T10:20:30", "2024-05-01T10:20:30.Z",
        "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:60:00Z",
        "2024-05-01T10:20:30+0530", "2024-05-01T10:20:30Zjunk", "24-05-01T10:20:30Z"}) {
    // The rejected forms are: empty text, a date alone, a space for T, no zone, a dot with no
    // digits, month 13, 29 February in 2023, hour 24, minute 60, an offset without a colon,
    // trailing text and a two-digit year.
    EXPECT_FALSE(Timestamp::Parse(bad).ok()) << bad;
  }
}

// Spans of another party's times: the time between them, or 0 with what is
// wrong with them; nothing negative and nothing stopped at a limit.
TEST(Timestamp, SpansAreNeverNegativeOrSaturated) {
  using Fault = Span::Fault;
  // A null side stands for the unset Timestamp(). Whichever side is unset, the span is 0 with no
  // fault. In the first case the end, 12:30+01:00, is 11:30Z, giving 1h 29min 59.75s after
  // 10:00:00.25Z.
  const struct {
    const char* start;  // nullptr: unset
    const char* end;
    std::chrono::nanoseconds length;
    Fault fault;
  } cases[] = {
      {"2024-05-01T10:00:00.25Z", "2024-05-01T12:30:00+01:00", 1h + 29min + 59750ms, Fault::kNone},
      {"1969-12-31T23:59:59.5Z", "1970-01-01T00:00:01.5Z", 2s, Fault::kNone},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", 0ns, Fault::kNone},
      // Not ended, or never started.
      {"2024-05-01T10:00:00Z", nullptr, 0ns, Fault::kNone},
      {nullptr, "2024-05-01T10:00:00Z", 0ns, Fault::kNone},
      {nullptr, nullptr, 0ns, Fault::kNone},
      // An end before the start, by a minute or by a nanosecond.
      {"2024-05-01T10:01:05Z", "2024-05-01T10:00:00Z", 0ns, Fault::kEndBeforeStart},
      {"2024-05-01T10:00:00.000000001Z", "2024-05-01T10:00:00Z", 0ns, Fault::kEndBeforeStart},
      {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00.000000001Z", 0ns, Fault::kEndBeforeStart},
      // Past what 64 bits of nanoseconds hold, and just within it.
      {"2024-05-01T10:00:00Z", "9999-12-31T23:59:59.999999999Z", 0ns, Fault::kTooLong},
      {"1970-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z", 0ns, Fault::kTooLong},
      {"1970-01-01T00:00:00Z", "2262-04-11T23:47:16.854775807Z",
       std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()), Fault::kNone},
  };
  for (const auto& c : cases) {
    const Timestamp start = c.start ? *Timestamp::Parse(c.start) : Timestamp();
    const Timestamp end = c.end ? *Timestamp::Parse(c.end) : Timestamp();
    const Span span = SpanBetween(start, end);
    EXPECT_EQ(span.length, c.length) << start.Format() << " to " << end.Format();
    EXPECT_EQ(span.fault, c.fault) << start.Format() << " to " << end.Format();
  }
  EXPECT_EQ(Timestamp::Parse("1969-12-31T23:59:59.999999999Z")->Format(), "1969-12-31T23:59:59.999999999Z");
}

// A record with one time, one duration and one float, read and written through the JSON codec by
// way of the schema below.
struct Timed {
  Timestamp At;
  std::chrono::nanoseconds Took{0};
  float Share = 0;
};

}  // namespace
}  // namespace quorvex::support

namespace quorvex::support::schema {

// Maps Timed's members to the keys at, took and share; the name Timed appears in decode errors as
// "field Timed.at", and ToJson's expected output lists the keys in this order.
template <>
struct RecordSchema<Timed> {
  static std::string_view Name() { return "Timed"; }
  static std::span<const FieldDesc> Fields() {
    static constexpr FieldDesc kFields[] = {JsonField<&Timed::At>("at"), JsonField<&Timed::Took>("took"),
                                            JsonField<&Timed::Share>("share")};
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::support {
namespace {

TEST(Timestamp, JsonReadsTextsAndNullsAndWritesTimesDurationsAndShortestFloats) {
  Timed t;
  // A duration is read as whole nanoseconds, so 1500000000 becomes 1500 ms. The text 66.666664
  // reads as the same float as 200/3, and writing gives the same text back.
  ASSERT_FALSE(FromServiceJson(R"({"at": "2024-05-01T10:20:30.5+02:00", "took": 1500000000, "share": 66.666664})", t));
  EXPECT_EQ(t.At.Format(), "2024-05-01T10:20:30.5+02:00");
  EXPECT_EQ(t.Took, 1500ms);
  EXPECT_EQ(t.Share, 200.0f / 3);
  EXPECT_EQ(ToJson(t), R"({"at":"2024-05-01T10:20:30.5+02:00","took":1500000000,"share":66.666664})");

  // A null in any field leaves the value from the earlier read in place.
  ASSERT_FALSE(FromServiceJson(R"({"at": null, "took": null, "share": null})", t));
  EXPECT_EQ(t.At.Format(), "2024-05-01T10:20:30.5+02:00");

  // Floats are written as the shortest text that reads back to the same float: 100 as "100", and
  // 100/3 as "33.333332".
  const std::pair<float, const char*> floats[] = {
      {100, "100"}, {0, "0"}, {100.0f / 3, "33.333332"}, {12.5f, "12.5"}, {-0.1f, "-0.1"}};
  for (const auto& [value, text] : floats) {
    EXPECT_EQ(ToJson(Timed{{}, 0ns, value}),
              std::string(R"({"at":"0001-01-01T00:00:00Z","took":0,"share":)") + text + "}")
        << text;
  }

  const std::pair<const char*, const char*> bad[] = {
      {R"({"at": 5})", "json: cannot unmarshal number into field Timed.at of type time.Time"},
      {R"({"took": "1s"})", "json: cannot unmarshal string into field Timed.took of type time.Duration"},
      {R"({"share": "x"})", "json: cannot unmarshal string into field Timed.share of type float32"},
  };
  for (const auto& [json, text] : bad) {
    auto err = FromServiceJson(json, t);
    ASSERT_TRUE(err) << json;
    EXPECT_EQ(err.Error(), text);
  }
  // A string that does not parse as a time fails with a message that quotes the text.
  auto err = FromServiceJson(R"({"at": "yesterday"})", t);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("yesterday"), std::string::npos) << err.Error();
}

}  // namespace
}  // namespace quorvex::support
