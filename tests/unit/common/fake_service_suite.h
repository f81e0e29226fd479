// A fixture base for suites that share one fake service: it is started before
// the suite's first test and stopped after its last. `Base` lets a suite keep
// the fixture it already builds on.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "common/fake_service.h"
#include "common/test_paths.h"

namespace quorvex::testing {

template <class Base = ::testing::Test>
class FakeServiceSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    fake_ = FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py");
    ASSERT_NE(fake_, nullptr) << "the fake service did not start";
  }
  static void TearDownTestSuite() { fake_.reset(); }

  static inline std::unique_ptr<FakeService> fake_;
};

}  // namespace quorvex::testing
