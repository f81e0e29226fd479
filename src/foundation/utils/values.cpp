// Small conversions of values to text: byte counts, random letters, dynamic
// values.
#include <any>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <typeinfo>

#include "foundation/utils/utils.h"
#include "support/format.h"

namespace quorvex::utils {

std::string ByteCountSI(int64_t bytes) {
  constexpr int64_t unit = 1000;
  if (bytes < unit) return support::Sprintf("%d B", bytes);
  int64_t div = unit;
  int exp = 0;
  for (int64_t n = bytes / unit; n >= unit; n /= unit) {
    div *= unit;
    ++exp;
  }
  return support::Sprintf("%.2f %cB", static_cast<double>(bytes) / static_cast<double>(div), "kMGTPE"[exp]);
}

std::string RandSeq(int n) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // One generator for the process, seeded once: reseeding from the clock on
  // every call would hand out equal names to calls in the same instant.
  static std::mutex mu;
  static std::mt19937_64 generator{std::random_device{}()};
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::lock_guard lock(mu);
  for (int i = 0; i < n; ++i) out += letters[pick(generator)];
  return out;
}

namespace {

template <class F>
std::string ShortestDecimal(F value) {
  // Values with no decimal form keep the names other tools print for them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  if (ec != std::errc()) return support::Sprintf("%v", static_cast<double>(value));
  return std::string(buf, end);
}

}  // namespace

support::Result<std::string> ConvertInterfaceToString(const std::any& value) {
  if (!value.has_value()) return std::string();
  if (value.type() == typeid(std::nullptr_t)) return std::string();
  if (const auto* v = std::any_cast<std::string>(&value)) return *v;
  if (const auto* v = std::any_cast<const char*>(&value)) return std::string(*v ? *v : "");
  if (const auto* v = std::any_cast<std::string_view>(&value)) return std::string(*v);
  if (const auto* v = std::any_cast<double>(&value)) return ShortestDecimal(*v);
  if (const auto* v = std::any_cast<float>(&value)) return ShortestDecimal(*v);
  if (const auto* v = std::any_cast<int>(&value)) return std::to_string(*v);
  if (const auto* v = std::any_cast<long>(&value)) return std::to_string(*v);
  if (const auto* v = std::any_cast<long long>(&value)) return std::to_string(*v);
  return support::New("Unsupported type");
}

}  // namespace quorvex::utils
