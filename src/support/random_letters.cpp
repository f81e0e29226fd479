#include "support/random_letters.h"

#include <cstddef>
#include <mutex>
#include <random>
#include <string_view>

namespace quorvex::support {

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

}  // namespace quorvex::support
