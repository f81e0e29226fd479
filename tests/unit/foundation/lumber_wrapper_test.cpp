// Whatever a logger wrapper does to the lines it passes on, a line meant for
// the records alone never reaches the console through it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/recording_logger.h"
#include "foundation/lumber/as_written_logger.h"
#include "foundation/lumber/logger.h"
#include "support/substitutions.h"

namespace quorvex::lumber {
namespace {

// A wrapper as a newcomer might write one: it changes the lines it shows and
// says nothing of those for the records alone.
class Tagged final : public Wrapper {
 public:
  explicit Tagged(Logger& target) : Wrapper(target) {}
  void Log(Level level, std::string message, const std::source_location& where) override {
    target().Log(level, "[tag] " + message, where);
  }
};

// Wrappers over a logger, each owning the ones it is built on.
struct Chain {
  std::vector<std::unique_ptr<Logger>> links;
  Logger& top() { return *links.back(); }
};

struct WrapperCase {
  const char* name;
  std::function<void(Chain&, Logger&, const support::Substitutions&)> build;
};

template <class W, class... A>
void Wrap(Chain& chain, Logger& target, const A&... args) {
  chain.links.push_back(std::make_unique<W>(target, args...));
}

TEST(LoggerWrappers, ALineForTheRecordsAloneNeverReachesTheConsole) {
  support::Substitutions values;
  values.Add("hunter2", "${PASS}");
  const std::vector<WrapperCase> cases = {
      {"as written", [](Chain& c, Logger& t, const auto& v) { Wrap<AsWrittenLogger>(c, t, v); }},
      {"showing values", [](Chain& c, Logger& t, const auto&) { Wrap<ShowingValues>(c, t); }},
      {"records only", [](Chain& c, Logger& t, const auto&) { Wrap<RecordsOnly>(c, t); }},
      {"one that overrides only Log", [](Chain& c, Logger& t, const auto&) { Wrap<Tagged>(c, t); }},
      {"one over another",
       [](Chain& c, Logger& t, const auto& v) {
         Wrap<Tagged>(c, t);
         Wrap<ShowingValues>(c, c.top());
         Wrap<AsWrittenLogger>(c, c.top(), v);
       }},
  };
  for (const auto& wrapper : cases) {
    SCOPED_TRACE(wrapper.name);
    testing::RecordingLogger target;
    Chain chain;
    wrapper.build(chain, target, values);
    chain.top().LogRecorded(Level::Error, "stat hunter2.json", std::source_location::current());
    RecordsOnly(chain.top()).Warnf("kept off the console: %s", "hunter2");
    const auto entries = target.Entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
      EXPECT_FALSE(entry.onConsole) << entry.message;
      EXPECT_EQ(entry.shown, "") << entry.message;
    }
  }
}

}  // namespace
}  // namespace quorvex::lumber
