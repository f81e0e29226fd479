// The preferences of the account's organisation, fetched once after the login
// and handed to the job-file loader, which applies their limits and defaults.
// Zero until fetched: every consumer treats an empty host, a 0 and an absent
// optional as "the organisation sets nothing".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::configmanager {

// The organisation's default for the job file's differential upload: the same
// shape as the job file's own `differentialUpload` record.
struct DifferentialUpload {
  bool Enabled = false;
  std::optional<int64_t> TTLHours;
  bool ForcedDisabled = false;
};

struct OrgPreferences {
  std::string SentinelHost;
  std::string DispatcherHost;
  std::string ReceptionHost;
  std::string FrontendHost;
  std::string OrchestratorHost;
  std::string LogisticsHost;
  std::string XKQHost;
  int64_t GlobalTimeout = 0;         // minutes
  int64_t TestSuiteTimeout = 0;      // minutes
  int64_t TestSuiteStepTimeout = 0;  // minutes
  bool OnPremEnabled = false;
  int64_t TestsPerTunnel = 0;
  int64_t TunnelMaxSSHConnections = 0;
  std::optional<configmanager::DifferentialUpload> DifferentialUpload;
  std::optional<bool> MobileDC;
  std::string StorageHost;
};

}  // namespace quorvex::configmanager
