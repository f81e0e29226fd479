// The data-file builder over small data files in a scratch target directory:
// filters, groups, the written file byte for byte, the failures with their
// texts, and the user's file put back after the run, also after a run that
// was killed.
#include "common/test_paths.h"
#include "common/recording_logger.h"
#include "packaging/datajsonmanager/datajsonmanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/lumber/lumber.h"
#include "platform/temp_folder.h"
#include "support/format.h"

namespace quorvex::datajsonmanager {
namespace {

namespace fs = std::filesystem;
using support::JsonData;
using L = lumber::Level;
using testing::ReadAll;

// Reads a fixture from the source tree's datajson folder, so built output can be compared with a
// stored file byte for byte.
std::string Fixture(const std::string& name) {
  return ReadAll(fs::path(quorvex::testing::SourceDir()) / "tests/fixtures/datajson" / name);
}

models::DataJSONAttributeFilter Attr(std::string key, std::vector<std::string> values) {
  return models::DataJSONAttributeFilter{std::move(key), std::move(values)};
}

// Each test gets a fresh scratch folder as the target directory, with the data file at
// data/matrix.json inside it; Concurrency starts at 2 so that any change the builder makes shows.
class DataJSONTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-datajson-");
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    job_.Concurrency = 2;
  }

  std::string Target() const { return tmp_->path(); }
  fs::path DataFile() const { return fs::path(Target()) / "data" / "matrix.json"; }
  // Creates data/ first, then writes in binary, so the file holds exactly the given bytes.
  void Put(const std::string& content) {
    fs::create_directories(DataFile().parent_path());
    std::ofstream(DataFile(), std::ios::binary) << content;
  }
  // Replaces the job's builder; the defaults give the usual path, no index key and no filters.
  void Builder(std::string path = "data/matrix.json", std::string index = "",
               std::optional<models::DataJSONFilters> filters = std::nullopt) {
    job_.DataJSONBuilder = models::DataJSONBuilder{std::move(path), std::move(index), std::move(filters)};
  }
  // A manager rooted at the scratch folder; destroying it ends the run, and that puts the user's
  // file back.
  std::unique_ptr<dataJSONManager> Manager() {
    return std::make_unique<dataJSONManager>(
        dataJSONManager::Deps{.cfg = cfg_, .logger = logger_, .targetDir = Target()});
  }
  // The logged messages of one level without the error lines' time prefix.
  std::vector<std::string> Logged(L level) const {
    std::vector<std::string> out;
    for (auto message : logger_.Messages(level)) {
      // Error lines start with a time prefix ending in "error" and four spaces, and only the text
      // after those nine characters is kept; lines of other levels are kept whole.
      const auto cut = message.find("error    ");
      out.push_back(level == L::Error && cut != std::string::npos ? message.substr(cut + 9) : message);
    }
    return out;
  }
  // The record file under .quorvex/datajson marks a kept copy of the user's file that still waits
  // to be put back.
  bool CopyLeft() const { return fs::exists(fs::path(Target()) / ".quorvex" / "datajson" / "original.record"); }

  std::unique_ptr<platform::TempFolder> tmp_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  models::ZentrailYamlConfig job_;
};

TEST_F(DataJSONTest, WithoutABuilderOrItsPathNothingChanges) {
  Put(Fixture("regions.json"));
  auto manager = Manager();
  // Two passes: one without a builder, one with a builder whose path is empty; both must leave the
  // job, the file and the log untouched.
  for (bool withBuilder : {false, true}) {
    job_.DataJSONBuilder.reset();
    if (withBuilder) Builder("");
    job_.DataJSONPath = {"given.json"};
    // No error: an absent builder or an empty path is not a failure.
    EXPECT_FALSE(manager->BuildDataJSON(job_));
    EXPECT_EQ(job_.DataJSONPath, std::vector<std::string>{"given.json"});
    EXPECT_EQ(job_.Concurrency, 2);
  }
  EXPECT_EQ(ReadAll(DataFile()), Fixture("regions.json"));
  EXPECT_TRUE(logger_.Entries().empty());
}

TEST_F(DataJSONTest, AttributesWinOverTheQueryAndTheBuiltFileIsExactUntilTheRunEnds) {
  const std::string original = Fixture("regions.json");
  Put(original);
  // A distinct mode is set so the test can check that both the build and the restore keep it.
  fs::permissions(DataFile(), fs::perms(0640));
  // Windows keeps only a read-only mark, so the mode to keep is what the
  // system made of the one set here.
  const fs::perms mode = fs::status(DataFile()).permissions();
  Builder("data/matrix.json", "region",
          models::DataJSONFilters{{Attr("browser", {"chrome", "firefox"})}, R"(region == "us")"});
  job_.DataJSONPath = {"other.json"};
  {
    auto manager = Manager();
    ASSERT_FALSE(manager->BuildDataJSON(job_));
    // Concurrency becomes the number of entries left after filtering, four here, Parallelism
    // follows it, and the debug line records the change from 2.
    EXPECT_EQ(job_.Concurrency, 4);
    EXPECT_EQ(job_.Parallelism, 4);
    // The built path is appended to the job's data file list, after the entry already there.
    EXPECT_EQ(job_.DataJSONPath, (std::vector<std::string>{"other.json", "data/matrix.json"}));
    EXPECT_EQ(ReadAll(DataFile()), Fixture("regions.built.json"));
    EXPECT_EQ(fs::status(DataFile()).permissions(), mode);
    EXPECT_EQ(Logged(L::Debug), std::vector<std::string>{"Concurrency 2 is getting overwritten by 4"});
    // Written through a file renamed into place: nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(DataFile().parent_path()), fs::directory_iterator()), 1);
    // While the manager lives, the copy of the user's file stays under the target's .quorvex
    // folder.
    EXPECT_TRUE(CopyLeft());
  }
  // The run is over: the user's bytes are back, with their mode.
  EXPECT_EQ(ReadAll(DataFile()), original);
  EXPECT_EQ(fs::status(DataFile()).permissions(), mode);
  EXPECT_FALSE(CopyLeft());
  EXPECT_TRUE(Logged(L::Error).empty());
}

TEST_F(DataJSONTest, AQueryAloneFiltersAndTheCountEqualToConcurrencyIsNotLoggedAsAChange) {
  Put(Fixture("regions.json"));
  // A query alone, combining "and" with "not"; no attributes and no index key.
  Builder("data/matrix.json", "", models::DataJSONFilters{{}, R"(region == "eu" and not browser == "safari")"});
  auto manager = Manager();
  ASSERT_FALSE(manager->BuildDataJSON(job_));
  // Two entries remain and Concurrency was already 2, so it is left as it was and the debug line
  // says so.
  EXPECT_EQ(job_.Concurrency, 2);
  EXPECT_EQ(Logged(L::Debug), std::vector<std::string>{"Concurrency is not getting overwritten"});
  auto built = support::ParseJsonData(ReadAll(DataFile()));
  ASSERT_TRUE(built.ok());
  ASSERT_EQ(built->items.size(), 2u);
  EXPECT_EQ(built->items[0].Find("name")->text, "a");
  EXPECT_EQ(built->items[1].Find("name")->text, "e");
  EXPECT_EQ(built->items[1].Find("ZENTRAIL_INDEX")->text, "9");  // no index key: fields left alone
}

TEST_F(DataJSONTest, CreateIndexGroupsByTheKeysTextInFileOrder) {
  auto manager = Manager();
  struct Case {
    const char* entries;
    std::vector<int> sizes;
    std::vector<int> places;
  };
  // sizes is each entry's group size and places its position within its group, counted in file
  // order. In the first case the three eu entries get size 3 and places 0, 1 and 2. The us entry
  // and the entry without region each form a group of one.
  const Case cases[] = {
      {R"([{"region":"eu"},{"region":"us"},{"region":"eu"},{},{"region":"eu"}])", {3, 1, 3, 1, 3}, {0, 0, 1, 0, 2}},
      // 1, "1" and 1.0 are one group; null, a boolean, an object, a list
      // and no value form the empty group
      {R"([{"region":1},{"region":"1"},{"region":1.0},{"region":null},{"region":true},{"region":{}},{"region":[]},{}])",
       {3, 3, 3, 5, 5, 5, 5, 5},
       {0, 1, 2, 0, 1, 2, 3, 4}},
      // existing group fields are recomputed
      {R"([{"region":"x","ZENTRAIL_INDEX":7,"ZENTRAIL_CONCURRENCY":"y"},{"region":"x"}])", {2, 2}, {0, 1}},
  };
  for (const auto& c : cases) {
    auto data = support::ParseJsonData(c.entries);
    ASSERT_TRUE(data.ok());
    // CreateIndex works on the parsed entries in place, writing both group fields into each entry.
    ASSERT_FALSE(manager->CreateIndex(data->items, "region")) << c.entries;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(data->items[i].Find(kGroupSizeField)->text, std::to_string(c.sizes[i])) << c.entries << " #" << i;
      EXPECT_EQ(data->items[i].Find(kGroupIndexField)->text, std::to_string(c.places[i])) << c.entries << " #" << i;
    }
  }
  // An entry that is not an object is refused and named by its zero-based position, here 1.
  auto loose = support::ParseJsonData(R"([{"region":"eu"}, "loose"])");
  ASSERT_TRUE(loose.ok());
  auto err = manager->CreateIndex(loose->items, "region");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "data json entry 1 is not an object");
}

TEST_F(DataJSONTest, AttributeQueriesAreBuiltWithQuotedValues) {
  auto manager = Manager();
  auto query = manager->createQueryFromAtrributes(
      {Attr("browser", {"chrome", "firefox"}), Attr("os", {"linux"}), Attr("label", {"say \"hi\"\\"})});
  ASSERT_TRUE(query.ok());
  // Values of one key are joined with or inside parentheses, keys are joined with and, and each
  // value is quoted with its quotes and backslashes escaped.
  EXPECT_EQ(*query,
            R"((browser == "chrome" or browser == "firefox") and (os == "linux") and (label == "say \"hi\"\\"))");

  auto data = support::ParseJsonData(R"([{"label":"say \"hi\"\\"},{"label":"say hi"}])");
  ASSERT_TRUE(data.ok());
  // The escaped query matches only the exact text, so one of the two entries is kept.
  auto kept = manager->FilterDataJSONWithAttributes({Attr("label", {"say \"hi\"\\"})}, std::move(*data));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->items.size(), 1u);

  EXPECT_EQ(manager->createQueryFromAtrributes({Attr("", {"x"})}).err().Error(),
            "key cannot be empty in attributes filter");
  EXPECT_EQ(manager->createQueryFromAtrributes({Attr("k", {"x", ""})}).err().Error(),
            "value cannot be empty in attributes filter");
  // A key with no values still builds, as empty parentheses; the failure table shows the filter
  // parser then rejects that at position 2.
  EXPECT_EQ(*manager->createQueryFromAtrributes({Attr("k", {})}), "()");
}

// One way the build can fail: setUp changes the fixture after the default file and builder are in
// place, error is the returned text, and logged is the single error line.
struct FailureCase {
  const char* name;
  std::function<void(DataJSONTest&)> setUp;
  // The error returned: "<path>" stands for the joined path, "\"<target>\""
  // for the folder as %q quotes it.
  std::string error;
  std::string logged;  // the error line, or empty for none
};

// The test parameter is an index into FailureCases.
class DataJSONFailureTest : public DataJSONTest, public ::testing::WithParamInterface<int> {};

std::vector<FailureCase> FailureCases();

TEST_P(DataJSONFailureTest, FailsWithItsTextAndChangesNothing) {
  // The case is taken from a freshly built list; the index comes from the Range in the
  // instantiation below.
  const FailureCase c = FailureCases()[static_cast<size_t>(GetParam())];
  Put(Fixture("regions.json"));
  Builder();
  c.setUp(*this);
  // The file as it stood before the run, or empty when setUp removed it or left a folder in its
  // place.
  const std::string before = fs::is_regular_file(DataFile()) ? ReadAll(DataFile()) : std::string();
  job_.DataJSONPath = {"other.json"};
  auto manager = Manager();
  auto err = manager->BuildDataJSON(job_);
  ASSERT_TRUE(err) << c.name;
  // Puts this test's real file path and quoted target folder in place of the placeholders; only
  // the first occurrence of each is replaced.
  auto fill = [&](std::string text) {
    if (auto at = text.find("<path>"); at != std::string::npos) text.replace(at, 6, DataFile().string());
    if (auto at = text.find("\"<target>\""); at != std::string::npos) text.replace(at, 10, support::Quote(Target()));
    return text;
  };
  const std::string want = fill(c.error);
  EXPECT_EQ(err.Error(), want) << c.name;
  const std::string wantLog = fill(c.logged);
  // Some failures are returned without an error line; an empty logged text means the run must log
  // nothing at error level.
  EXPECT_EQ(Logged(L::Error), wantLog.empty() ? std::vector<std::string>{} : std::vector<std::string>{wantLog})
      << c.name;
  // A failed build adds nothing to the job's data file list and leaves no kept copy behind.
  EXPECT_EQ(job_.DataJSONPath, std::vector<std::string>{"other.json"}) << c.name;
  if (fs::is_regular_file(DataFile())) {
    EXPECT_EQ(ReadAll(DataFile()), before) << c.name;
  }
  EXPECT_FALSE(CopyLeft()) << c.name;
}

std::vector<FailureCase> FailureCases() {
  // The JSON reader's exact text for the broken fixture; the log line repeats it after its own
  // prefix.
  static constexpr const char* kBroken =
      "invalid JSON: [json.exception.parse_error.101] parse error at line 2, column 1: syntax error while parsing "
      "value - unexpected end of input; expected '[', '{', or a literal";
  auto filters = [](std::vector<models::DataJSONAttributeFilter> attrs, std::string query) {
    return std::optional<models::DataJSONFilters>(models::DataJSONFilters{std::move(attrs), std::move(query)});
  };
  // A folder at the path reads as a missing file, and a path with .. is refused before any read. A
  // top-level object or an empty list is refused without an error line, the object also when a
  // query is given. A query that leaves no entries fails with the same text as an empty list.
  return {
      {"missing file", [](DataJSONTest& t) { fs::remove(t.DataFile()); },
       "data json file with path <path> does not exist",
       "Failed to read data json file with path data/matrix.json, err: data json file with path <path> does not exist"},
      {"folder at the path",
       [](DataJSONTest& t) {
         // A folder takes the file's place, so the path exists but is not a regular file.
         fs::remove(t.DataFile());
         fs::create_directories(t.DataFile());
       },
       "data json file with path <path> does not exist",
       "Failed to read data json file with path data/matrix.json, err: data json file with path <path> does not exist"},
      {"path outside the project", [](DataJSONTest& t) { t.Builder("../matrix.json"); },
       "path \"../matrix.json\" climbs out with \"..\"; it must stay inside \"<target>\"",
       "Failed to read data json file with path ../matrix.json, err: path \"../matrix.json\" climbs out with \"..\"; "
       "it must stay inside \"<target>\""},
      {"not JSON", [](DataJSONTest& t) { t.Put(Fixture("broken.json")); }, kBroken,
       std::string("Failed to read data json file with path data/matrix.json, err: ") + kBroken},
      {"top-level object", [](DataJSONTest& t) { t.Put(Fixture("object.json")); }, "invalid data json format", ""},
      {"top-level object, filtered",
       [&](DataJSONTest& t) {
         t.Put(Fixture("object.json"));
         t.Builder("data/matrix.json", "", filters({}, R"(region == "eu")"));
       },
       "invalid data json format", ""},
      {"empty list", [](DataJSONTest& t) { t.Put(Fixture("empty.json")); }, "data json is empty after filtering", ""},
      {"nothing left", [&](DataJSONTest& t) { t.Builder("data/matrix.json", "", filters({}, R"(region == "mars")")); },
       "data json is empty after filtering", ""},
      {"malformed query", [&](DataJSONTest& t) { t.Builder("data/matrix.json", "", filters({}, R"(region == )")); },
       "invalid filter expression at position 11: unexpected end of expression, expected a text or a number",
       "Failed to filter data json with query, err: invalid filter expression at position 11: unexpected end of "
       "expression, expected a text or a number"},
      {"empty attribute key",
       [&](DataJSONTest& t) { t.Builder("data/matrix.json", "", filters({Attr("", {"x"})}, "")); },
       "key cannot be empty in attributes filter",
       "Failed to filter data json with attributes, err: key cannot be empty in attributes filter"},
      {"empty attribute value",
       [&](DataJSONTest& t) { t.Builder("data/matrix.json", "", filters({Attr("region", {""})}, "")); },
       "value cannot be empty in attributes filter",
       "Failed to filter data json with attributes, err: value cannot be empty in attributes filter"},
      {"attribute without values",
       [&](DataJSONTest& t) { t.Builder("data/matrix.json", "", filters({Attr("region", {})}, "")); },
       "invalid filter expression at position 2: unexpected \")\", expected a key",
       "Failed to filter data json with attributes, err: invalid filter expression at position 2: unexpected \")\", "
       "expected a key"},
      {"entry not an object with an index",
       [](DataJSONTest& t) {
         t.Put(Fixture("loose.json"));
         t.Builder("data/matrix.json", "region");
       },
       "data json entry 1 is not an object",
       "Failed to create index for data json, err: data json entry 1 is not an object"},
  };
}

// One test instance for each failure case; the parameter is the case's index.
INSTANTIATE_TEST_SUITE_P(EachFailure, DataJSONFailureTest,
                         ::testing::Range(0, static_cast<int>(FailureCases().size())));

TEST_F(DataJSONTest, ACopyLeftByAKilledRunIsPutBackBeforeTheNextRunReadsTheFile) {
  const std::string original = Fixture("regions.json");
  Put(original);
  Builder("data/matrix.json", "", models::DataJSONFilters{{Attr("region", {"eu"})}, ""});
  // What a killed run leaves: the built file in place and the kept copy.
  std::string built;
  // The kept copy lives under .quorvex/datajson in the target; aside is a place to save it while
  // the first run still holds it.
  const fs::path kept = fs::path(Target()) / ".quorvex" / "datajson";
  const fs::path aside = fs::path(Target()) / "aside";
  {
    auto first = Manager();
    ASSERT_FALSE(first->BuildDataJSON(job_));
    built = ReadAll(DataFile());
    // Copied while the first manager is alive, because ending that run restores the file and
    // removes the kept copy.
    fs::copy(kept, aside);
  }
  // With the first manager gone, the built bytes and the kept copy are put back, which is the
  // state that a run which never ended leaves.
  std::ofstream(DataFile(), std::ios::binary | std::ios::trunc) << built;
  fs::remove_all(kept);
  fs::copy(aside, kept, fs::copy_options::recursive);
  ASSERT_TRUE(CopyLeft());

  // The next run filters the user's own five entries, not the three left.
  models::ZentrailYamlConfig next;
  next.DataJSONBuilder =
      models::DataJSONBuilder{"data/matrix.json", "", models::DataJSONFilters{{}, "name is not empty"}};
  {
    auto second = Manager();
    ASSERT_FALSE(second->BuildDataJSON(next));
    // Concurrency equals the number of entries left, five here, which only happens if the user's
    // file was put back before the read.
    EXPECT_EQ(next.Concurrency, 5);
  }
  // The second manager has ended, so the user's bytes are back in place.
  EXPECT_EQ(ReadAll(DataFile()), original);

  // A run without a builder puts the copy back too.
  std::ofstream(DataFile(), std::ios::binary | std::ios::trunc) << built;
  fs::remove_all(kept);
  fs::copy(aside, kept, fs::copy_options::recursive);
  models::ZentrailYamlConfig plain;
  // A job without a builder returns no error and still restores the file and clears the kept copy.
  EXPECT_FALSE(Manager()->BuildDataJSON(plain));
  EXPECT_EQ(ReadAll(DataFile()), original);
  EXPECT_FALSE(CopyLeft());
}

TEST_F(DataJSONTest, ASecondRunInTheSameFolderNeitherRestoresUnderTheFirstNorBuildsOverIt) {
  const std::string original = Fixture("regions.json");
  Put(original);
  Builder("data/matrix.json", "", models::DataJSONFilters{{Attr("region", {"eu"})}, ""});
  auto first = Manager();
  ASSERT_FALSE(first->BuildDataJSON(job_));
  const std::string built = ReadAll(DataFile());

  models::ZentrailYamlConfig plain;
  // While the first manager lives, a second run without a builder leaves the built file alone
  // instead of restoring it.
  EXPECT_FALSE(Manager()->BuildDataJSON(plain));
  EXPECT_EQ(ReadAll(DataFile()), built) << "the first run's file stays built while it runs";

  models::ZentrailYamlConfig other;
  other.DataJSONBuilder = models::DataJSONBuilder{"data/matrix.json", "", std::nullopt};
  // A second run with a builder is refused while the first still holds the folder.
  auto err = Manager()->BuildDataJSON(other);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "another run in this folder is building its data json file");
  EXPECT_EQ(ReadAll(DataFile()), built);

  // Only ending the first run puts the user's file back.
  first.reset();
  EXPECT_EQ(ReadAll(DataFile()), original);
}

TEST_F(DataJSONTest, AFileChangedAfterTheRewriteIsLeftAsTheUserMadeIt) {
  Put(Fixture("regions.json"));
  Builder();
  auto manager = Manager();
  ASSERT_FALSE(manager->BuildDataJSON(job_));
  // The file is overwritten after the build, while the run is still live.
  std::ofstream(DataFile(), std::ios::binary | std::ios::trunc) << "[{\"mine\": 1}]";
  // RestoreDataFile returns no error although it puts nothing back. It warns once, leaves the kept
  // original under the datajson folder, and removes the record file.
  EXPECT_FALSE(manager->RestoreDataFile());
  EXPECT_EQ(ReadAll(DataFile()), "[{\"mine\": 1}]");
  EXPECT_EQ(ReadAll(fs::path(Target()) / ".quorvex" / "datajson" / "original"), Fixture("regions.json"));
  ASSERT_EQ(Logged(L::Warn).size(), 1u);
  EXPECT_NE(Logged(L::Warn)[0].find("changed after it was built for the run"), std::string::npos);
  EXPECT_FALSE(CopyLeft());
}

}  // namespace
}  // namespace quorvex::datajsonmanager
