// The range of versions that the service allows for one asset (the client
// itself, the discovery helper, a framework runner), as the service reports it.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvex::core {

struct Version {
  std::string Name;  // "name", left out when empty on writing
  std::string Min;   // "min": the lowest allowed version
  std::string Max;   // "max": the highest, that is the newest, version

  // Reads one JSON object. Member names match without regard to case, other
  // members are ignored, absent or null ones leave a field empty. Min and Max
  // are stored without surrounding white space; Name as sent. On failure the
  // record is left as it was and the decoder's error is returned.
  support::error UnmarshalJSON(std::string_view data);

  // {"name":...,"min":...,"max":...}, "name" only when non-empty.
  std::string MarshalJSON() const;

  // The record with its field names, "{Name:cli Min:1.0.0 Max:2.0.0}", as the
  // "%+v" of log lines shows it.
  std::string String() const;
};

}  // namespace quorvex::core
