/*
 * Checks the credential and insecure-mode validation as a table. Each case builds its own flag
 * config, fake environment and recording logger, then runs ValidateFlags. It then compares the
 * resolved user and key, the warning lines, and the error's kind and logged line. A flag value
 * beats a non-empty environment value and logs one warning per credential, while an empty
 * environment value counts as absent. A missing user is reported before a missing key, and
 * credential failures come before the check that insecure mode needs an on-premises host.
 */
#include "jobfile/flagcheck/flagcheck.h"

#include <gtest/gtest.h>

#include <map>

#include "common/fake_environment.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"

namespace quorvex::flagcheck {
namespace {

// Warnings are compared as a whole vector, so both texts must match exactly and the user warning
// must precede the key warning.
const char* const kUserWarning = "Found user credentials in env and cli flag both, credentials in env will be ignored";
const char* const kKeyWarning = "Found key credentials in env and cli flag both, credentials in env will be ignored";

struct FlagCase {
  const char* name;
  std::string flagUser, flagKey;
  std::map<std::string, std::string> env;
  bool insecure;
  std::string onPrem;
  std::string wantUser, wantKey;
  // Selects how the error is checked: by code through errs::HasCode, by identity with the
  // invalid-flag sentinel, or not at all.
  const char* wantCode;  // coded error, "flag" for the sentinel, nullptr for none
  std::vector<std::string> wantWarnings;
  // Matched as a substring of the single error line; an empty value skips the text check but still
  // requires exactly one error line.
  std::string wantErrorLine;  // a part of the error line, when one is logged
};

TEST(ValidateFlags, CredentialsAndSwitchesTable) {
  const FlagCase cases[] = {
      {"flags only", "u", "k", {}, false, "", "u", "k", nullptr, {}, ""},
      {"env only", "", "", {{"QZ_USERNAME", "eu"}, {"QZ_ACCESS_KEY", "ek"}}, false, "", "eu", "ek", nullptr, {}, ""},
      {"flag wins over env with warnings",
       "u",
       "k",
       {{"QZ_USERNAME", "eu"}, {"QZ_ACCESS_KEY", "ek"}},
       false,
       "",
       "u",
       "k",
       nullptr,
       {kUserWarning, kKeyWarning},
       ""},
      {"empty env gives no warning",
       "u",
       "k",
       {{"QZ_USERNAME", ""}, {"QZ_ACCESS_KEY", ""}},
       false,
       "",
       "u",
       "k",
       nullptr,
       {},
       ""},
      {"user from env, key from flag", "", "k", {{"QZ_USERNAME", "eu"}}, false, "", "eu", "k", nullptr, {}, ""},
      {"nothing anywhere: the user error",
       "",
       "",
       {},
       false,
       "",
       "",
       "",
       "ERR::NO::USER",
       {},
       "Unable to parse QZ username. Use --user cli flag or QZ_USERNAME environment variable"},
      {"no key, user taken from env is kept",
       "",
       "",
       {{"QZ_USERNAME", "eu"}},
       false,
       "",
       "eu",
       "",
       "ERR::NO::KEY",
       {},
       "Unable to parse QZ access key. Use --key cli flag or QZ_ACCESS_KEY environment variable"},
      {"insecure with on-premises host", "u", "k", {}, true, "onprem.example", "u", "k", nullptr, {}, ""},
      {"insecure alone", "u", "k", {}, true, "", "u", "k", "flag", {}, "OnPrem host is required with insecure flag"},
      {"credential failure comes before insecure", "u", "", {}, true, "", "u", "", "ERR::NO::KEY", {}, ""},
  };
  // Each case builds a fresh config, logger and environment, so nothing one case resolves or logs
  // can leak into the next.
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.User = c.flagUser;
    cfg.Key = c.flagKey;
    cfg.Insecure = c.insecure;
    cfg.OnPremHost = c.onPrem;
    testing::RecordingLogger logger;
    testing::FakeEnvironment env(c.env);
    // The checks below read cfg after the call, so the expected values rely on the validator
    // writing the resolved credentials back into this same object.
    GlobalConfigValidator validator{.Cfg = cfg, .Logger = logger, .Env = env};

    support::error err = validator.ValidateFlags(support::Context::Background());

    EXPECT_EQ(cfg.User, c.wantUser) << c.name;
    EXPECT_EQ(cfg.Key, c.wantKey) << c.name;
    // Checked for failing cases too, so an error path must log no warnings; for example, "no key,
    // user taken from env is kept" expects none.
    EXPECT_EQ(logger.Messages(lumber::Level::Warn), c.wantWarnings) << c.name;
    // A passing case must also log nothing at Error level, not just return no error.
    if (!c.wantCode) {
      EXPECT_FALSE(err) << c.name << ": " << err.Error();
      EXPECT_TRUE(logger.Messages(lumber::Level::Error).empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    // The sentinel is matched by identity and by its exact message rather than by a code.
    if (std::string(c.wantCode) == "flag") {
      EXPECT_TRUE(support::Is(err, errs::ErrInvalidFlag)) << c.name;
      EXPECT_EQ(err.Error(), "Invalid flag");
    } else {
      EXPECT_TRUE(errs::HasCode(err, c.wantCode)) << c.name << ": " << err.Error();
    }
    auto errors = logger.Messages(lumber::Level::Error);
    // Every failing case logs exactly one error line, including "credential failure comes before
    // insecure", which gives no text to match.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    if (!c.wantErrorLine.empty()) {
      EXPECT_NE(errors[0].find(c.wantErrorLine), std::string::npos) << errors[0];
    }
  }
}

}  // namespace
}  // namespace quorvex::flagcheck
