// The start most suites against the fake service share: before each test the
// fake forgets everything and its hosts file is read; the configuration names
// the account "u"/"k" of "prod" (which a suite adds to the fake with
// kAccountUK when it wants it) and a recording logger takes the messages;
// after each test the hosts tables are set back. A suite may ask for a
// folder of its own. `Base` lets a suite keep the
// fixture it already builds on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "common/account_config.h"
#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "platform/temp_folder.h"

namespace quorvex::testing {

template <class Base = ::testing::Test>
class ServiceTest : public FakeServiceSuite<Base> {
 protected:
  using FakeServiceSuite<Base>::fake_;

  void SetUp() override {
    Base::SetUp();
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(fake_->Reset());
    ASSERT_FALSE(global::LoadHostsOverrides(fake_->HostsFile()));
  }
  void TearDown() override {
    testing::RestoreBuiltInEndpoints();
    Base::TearDown();
  }

  // A fresh folder for the test's files in `tmp_`, removed with them after
  // the test.
  void MakeFolder(const char* prefix) {
    auto dir = platform::TempFolder::Make(prefix);
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
  }

  // Every message logged, one a line.
  std::string Logged() const {
    std::string all;
    for (const auto& entry : logger_.Entries()) all += entry.message + "\n";
    return all;
  }

  config::Config cfg_ = testing::AccountConfig();
  testing::RecordingLogger logger_;
  std::unique_ptr<platform::TempFolder> tmp_;
};

}  // namespace quorvex::testing
