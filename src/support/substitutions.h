// Values that were put in place of references (a `${NAME}` of the job file)
// together with the reference each replaced, so that a text holding them can
// be shown as it was written: a value may be a secret, the reference never is.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::support {

class Substitutions {
 public:
  // Values this short are never written back: they would turn every number
  // or short word of a text into a reference, and hide no secret worth the
  // name.
  static constexpr size_t kShortestValue = 3;

  // Remembers that `value` stood in place of `reference`. A value shorter
  // than kShortestValue, or equal to its reference, is not kept; a value
  // kept before is now written back as this reference.
  void Add(std::string value, std::string reference);

  // `text` with every value written back as its reference, in one pass from
  // left to right: where values overlap the longer one wins, and a reference
  // written back is never searched again.
  std::string Restore(std::string_view text) const;

  // Forgets every value.
  void Clear();

  // Safe to call from any thread while others Add or Restore.
  Substitutions() = default;
  Substitutions(const Substitutions&) = delete;
  Substitutions& operator=(const Substitutions&) = delete;

 private:
  mutable std::mutex mu_;
  // Longest value first.
  std::vector<std::pair<std::string, std::string>> values_;
};

}  // namespace quorvex::support
