// The size cap of downloads against a peer that never stops sending (the
// Python fake service, which the Windows unit tests leave out).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fake_service.h"
#include "common/test_paths.h"
#include "common/written_text.h"
#include "foundation/downloads/verified.h"
#include "platform/temp_folder.h"

namespace quorvex::downloads {
namespace {

namespace fs = std::filesystem;
using testing::ListNames;

httpclient::Client CapFastClient() {
  auto client = httpclient::GetRetriableClient(std::chrono::seconds(60));
  client.sleep = [](std::chrono::milliseconds, const support::Context&) { return support::error(); };
  return client;
}

// A release past the cap is refused on its announced length, before any of
// it is written, and one without a length is cut off once the total passes
// the cap: neither runs on until the peer stops sending.
TEST(DownloadCap, ABodyPastTheCapEndsTheDownloadEarly) {
  auto fake = testing::FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py");
  ASSERT_NE(fake, nullptr);
  ASSERT_TRUE(fake->AddRules(R"([
      {"method": "GET", "path": "/announced", "responses": [{"endless": "x",
       "headers": {"Content-Length": "2147483648"}}]},
      {"method": "GET", "path": "/endless", "responses": [{"endless": "x"}]}])"));
  auto dir = platform::TempFolder::Make("download-cap");
  ASSERT_TRUE(dir.ok());
  const std::string folder = dir->path() + "/stage";
  fs::create_directories(folder);
  auto client = CapFastClient();
  struct Case {
    const char* path;
    const char* failure;
  } cases[] = {
      {"/announced", "announces 2147483648 bytes, more than the 1048576 allowed"},
      {"/endless", "is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FetchSpec spec;
    spec.client = &client;
    spec.url = fake->URL() + c.path;
    spec.folder = folder;
    spec.namePrefix = ".rel.new-";
    spec.maxBytes = 1 << 20;
    auto refused = FetchVerified(spec);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.err().Error().find(c.failure), std::string::npos) << refused.err().Error();
    EXPECT_EQ(fake->Requests("GET", c.path).size(), 1u);
    EXPECT_TRUE(ListNames(folder).empty());
  }
}

}  // namespace
}  // namespace quorvex::downloads
