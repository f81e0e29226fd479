/*
 * Reads a JMeter test plan from disk and takes its load shape from the XML. ExtractCfgFromJMX
 * reads the whole file and parses it. It then requires a TestPlan, at least one ThreadGroup, and
 * an HTTPSamplerProxy that has an HTTPSampler.path property. Thread counts are summed over every
 * group, while duration, ramp-up and loop count each keep the largest value found. Properties are
 * matched by their name attribute, whatever their tag. planReader forwards to the free function,
 * turning "no path" into a default JMeterConfig.
 */
#include <charconv>
#include <vector>

#include <pugixml.hpp>

#include "foundation/lumber/logger.h"
#include "foundation/xmldoc/xmldoc.h"
#include "packaging/performance/performance.h"
#include "platform/file_io.h"
#include "support/format.h"

namespace quorvex::performance {

namespace {

support::Result<std::string> ReadPlan(const std::string& path) {
  QVX_TRY_ASSIGN(auto file, platform::InputFile::Open(path));
  QVX_TRY_ASSIGN(auto info, file.Info());
  std::string bytes(static_cast<size_t>(info.size), '\0');
  QVX_TRY_ASSIGN(size_t got, file.ReadAt(0, bytes.data(), bytes.size()));
  // Trims the buffer to the count ReadAt actually returned, which can be less than the size Info
  // reported.
  bytes.resize(got);
  return bytes;
}

// A decimal integer with an optional sign that is the whole text.
std::optional<int64_t> IntegerOf(const std::string& text) {
  std::string_view digits = text;
  // from_chars rejects a leading '+', so the sign is stripped here. After stripping, a '-' must be
  // refused, or "+-3" would read as -3. Examples: "+12" gives 12, "12x" fails because end stops at
  // 'x', and an out-of-range value fails through ec.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// The first direct child, of any tag, whose attribute `name` is `name`.
pugi::xml_node ChildNamed(const pugi::xml_node& parent, const char* name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && std::string_view(child.attribute("name").value()) == name &&
        child.attribute("name")) {
      return child;
    }
  }
  return {};
}

std::optional<int64_t> IntegerChild(const pugi::xml_node& parent, const char* name) {
  pugi::xml_node child = ChildNamed(parent, name);
  if (!child) return std::nullopt;
  return IntegerOf(xmldoc::TextOf(child));
}

std::vector<pugi::xml_node> ElementsTagged(const pugi::xml_document& doc, const char* tag) {
  std::vector<pugi::xml_node> out;
  // "//tag" matches elements at any depth, in document order.
  for (const auto& found : doc.select_nodes(pugi::xpath_query(("//" + std::string(tag)).c_str()))) {
    out.push_back(found.node());
  }
  return out;
}

}  // namespace

support::Result<std::optional<models::JMeterConfig>> ExtractCfgFromJMX(const std::optional<std::string>& path,
                                                                       lumber::Logger& logger) {
  // Returns an empty optional without touching the filesystem.
  if (!path || path->empty()) return std::optional<models::JMeterConfig>();
  QVX_TRY_ASSIGN(auto bytes, ReadPlan(*path));

  // The bytes as they are, whatever the declaration says; the document type
  // declaration is not kept, so its entities stay unexpanded text.
  pugi::xml_document doc;
  QVX_TRY(xmldoc::LoadUtf8(doc, bytes));

  if (ElementsTagged(doc, "TestPlan").empty()) return support::New("invalid jmx. no test plan detected");
  const auto groups = ElementsTagged(doc, "ThreadGroup");
  if (groups.empty()) return support::New("invalid jmx. no ThreadGroups detected");

  uint64_t users = 0;  // summed as plain 64-bit words, so a hostile plan cannot overflow a signed sum
  for (const auto& group : groups) {
    pugi::xml_node threads = ChildNamed(group, "ThreadGroup.num_threads");
    // A group without the property fails the whole plan. A value that is present but not an
    // integer only logs a warning and adds nothing.
    if (!threads) return support::New("invalid jmx. ThreadGroup.num_threads property not found");
    if (auto count = IntegerOf(xmldoc::TextOf(threads))) {
      users += static_cast<uint64_t>(*count);
    } else {
      logger.Warnf("incorrect value of users/threads in jmx file");
    }
  }

  int64_t duration = 0;
  int64_t iterations = 0;
  int64_t rampup = 0;
  for (const auto& group : groups) {
    // Takes the maximum over all groups, so durations 60 and 120 give 120. Missing, unparsable or
    // non-positive values leave the result at 0.
    if (auto value = IntegerChild(group, "ThreadGroup.duration"); value && *value > duration) duration = *value;
    if (auto value = IntegerChild(group, "ThreadGroup.ramp_time"); value && *value > rampup) rampup = *value;
    // The loop count sits one level deeper, inside the main_controller property.
    if (pugi::xml_node loop = ChildNamed(group, "ThreadGroup.main_controller")) {
      if (auto value = IntegerChild(loop, "LoopController.loops"); value && *value > iterations) iterations = *value;
    }
  }

  bool sampler = false;
  for (const auto& proxy : ElementsTagged(doc, "HTTPSamplerProxy")) {
    // A single sampler with a path is enough to accept the plan.
    if (ChildNamed(proxy, "HTTPSampler.path")) {
      sampler = true;
      break;
    }
  }
  if (!sampler) return support::New("invalid jmx. No HTTPSamplerProxy detected");

  models::JMeterConfig cfg;
  cfg.Users = static_cast<int64_t>(users);
  cfg.Duration = duration;
  cfg.Iterations = iterations;
  cfg.RampUp = rampup;
  return std::optional<models::JMeterConfig>(std::move(cfg));
}

support::Result<models::JMeterConfig> planReader::ExtractCfgFromJMX(const std::optional<std::string>& path) {
  // Errors pass through unchanged, and an absent plan becomes a default-constructed config.
  QVX_TRY_ASSIGN(auto found, performance::ExtractCfgFromJMX(path, deps_.logger));
  return found.value_or(models::JMeterConfig{});
}

}  // namespace quorvex::performance
