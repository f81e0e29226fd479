// The value of the job file's `regionConfig`: machine entries pinned to cloud
// regions and a region for the job's result storage. The region check fills
// in the queue name of each machine and the storage's name; the completed
// storage record also travels with the job request. Plain data: the job-file
// model declares the YAML and JSON keys (a bare list of machines or a mapping
// with `vm` and `storage`).
#pragma once

#include <string>
#include <vector>

namespace quorvex::regionmanager {

// One machine entry.
struct VMConfig {
  std::string Region;     // compared with the catalogue exactly as written
  std::string Platform;   // the cloud platform; empty becomes "azure"
  std::string OS;         // the operating system
  std::string QueueName;  // filled by the check
};

struct StorageConfig {
  std::string Region;
  bool Enabled = false;
  std::string Name;      // filled by the check
  std::string Platform;  // always "azure" after the check

  // Empties every field.
  void reset() { *this = StorageConfig{}; }
};

struct Config {
  std::vector<VMConfig> VM;
  StorageConfig Storage;
};

}  // namespace quorvex::regionmanager
