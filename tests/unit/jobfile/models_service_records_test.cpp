// The service records: answers decoded with differently cased keys, unknown
// keys and nulls; requests encoded with their keys and omitted empties.
#include <gtest/gtest.h>

#include "jobfile/models/yaml_schema.h"
#include "models_test_support.h"

namespace quorvex::models {
namespace {

// Keys match in any case, including inside projectdetails. A null leaves CucumberContext and Error
// as empty text. The unknown keys `extra` and `somethingNew` are skipped. A lone config_file
// string becomes a one-item ReportConfigArray.
TEST(ServiceRecordsTest, ReceptionResponseMatchesKeysInAnyCaseAndIgnoresTheRest) {
  ReceptionResponse response;
  auto err = FromServiceJson(R"({
      "CODE": "https://up/code", "Config": "https://up/config", "cucumber_CONTEXT": null,
      "config_file": "https://up/report-1", "git_diff": "https://up/git", "analyze_result": "",
      "error": null, "JOBID": "job-9",
      "projectdetails": {"ID": "p1", "Name": "web", "basepath": "b", "DigestPath": "d", "digestSasUrl": "u",
                         "extra": [1, 2]},
      "differentialUpload": true, "blobName": "blob.zip", "RAW_YAML": "https://up/raw",
      "somethingNew": {"nested": true}})",
                             response, WithEnv({}));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(response.Code, "https://up/code");
  EXPECT_EQ(response.Config, "https://up/config");
  EXPECT_EQ(response.CucumberContext, "");
  EXPECT_EQ(response.ConfigFile, (ReportConfigArray{"https://up/report-1"}));
  EXPECT_EQ(response.GitDiff, "https://up/git");
  EXPECT_EQ(response.Error, "");
  EXPECT_EQ(response.JobID, "job-9");
  EXPECT_EQ(response.ProjectDetails.ID, "p1");
  // The value read from `digestSasUrl` is obtained through GetDigestSASUrl.
  EXPECT_EQ(response.ProjectDetails.GetDigestSASUrl(), "u");
  EXPECT_TRUE(response.DifferentialUpload);
  EXPECT_EQ(response.BlobName, "blob.zip");
  EXPECT_EQ(response.RawYaml, "https://up/raw");
}

// config_file also accepts a list of strings, kept in order.
TEST(ServiceRecordsTest, ConfigFileAsAList) {
  ReceptionResponse response;
  ASSERT_FALSE(FromServiceJson(R"({"config_file": ["a", "b"]})", response, WithEnv({})));
  EXPECT_EQ(response.ConfigFile, (ReportConfigArray{"a", "b"}));
}

// A null leaves both a text and a record empty. On output, status and data are still written,
// while an empty error is left out.
TEST(ServiceRecordsTest, NullsLeaveFieldsEmpty) {
  ProjectReponse answer;
  ASSERT_FALSE(FromServiceJson(R"({"status": null, "data": null, "error": null})", answer, WithEnv({})));
  EXPECT_EQ(answer.Status, "");
  EXPECT_EQ(answer.Data.ID, "");
  EXPECT_EQ(ToJson(answer), R"({"status":"","data":{"id":"","name":"","type":""}})");

  ProjectReponse full;
  ASSERT_FALSE(FromServiceJson(
      R"({"Status": "success", "DATA": {"Id": "p", "NAME": "n", "Type": "jmeter"}, "Error": "x"})", full, WithEnv({})));
  EXPECT_EQ(full.Data.Type, "jmeter");
  EXPECT_EQ(ToJson(full), R"({"status":"success","data":{"id":"p","name":"n","type":"jmeter"},"error":"x"})");
}

// id, created_by, dexAddress and type are left out while empty. name, basePath, digestPath and
// digestSASURL are written even when empty, in field order.
TEST(ServiceRecordsTest, ProjectDetailsOmitsOnlyItsOptionalKeys) {
  ProjectDetails details;
  details.Name = "web";
  EXPECT_EQ(ToJson(details), R"({"name":"web","basePath":"","digestPath":"","digestSASURL":""})");
  details.ID = "p";
  details.CreatedBy = "me";
  details.DexAddress = "dex";
  details.Type = "default";
  EXPECT_EQ(ToJson(details),
            R"({"id":"p","name":"web","created_by":"me","dexAddress":"dex","type":"default","basePath":"",)"
            R"("digestPath":"","digestSASURL":""})");
}

TEST(ServiceRecordsTest, ReceptionRequestKeys) {
  ReceptionRequest request;
  request.RepoName = "repo";
  request.TestType = "cypress";
  request.Project.Name = "web";
  request.StorageConfig.Region = "eastus";
  // While ConfigPath is unset it is written as null, here as the last key.
  EXPECT_NE(ToJson(request).find(R"("configPath":null})"), std::string::npos);
  request.ConfigPath = TextList{"cfg/a.json"};
  EXPECT_EQ(ToJson(request),
            R"({"repo_name":"repo","trigger_by":"","test_type":"cypress","trigger_source":"","jobID":"",)"
            R"("performance":false,"project":{"id":"","name":"web","type":""},)"
            R"("storageConfig":{"region":"eastus","enabled":false,"name":"","platform":""},)"
            R"("configPath":["cfg/a.json"]})");
  // differentialUpload and white_label_product_tag do not appear until they are set; once set, the
  // tag is the last key.
  request.DifferentialUpload = DifferentialUpload{true, 24, false};
  request.WhiteLabelProductTag = "accessibility-scheduling";
  std::string json = ToJson(request);
  EXPECT_NE(json.find(R"("differentialUpload":{"enabled":true,"ttlHours":24,"forcedDisabled":false})"),
            std::string::npos);
  EXPECT_NE(json.find(R"("white_label_product_tag":"accessibility-scheduling"})"), std::string::npos);
  // No partial report with a configuration file: the list was never set and
  // the service gets null, as it knows it.
  request.ConfigPath.reset();
  // After reset, configPath is again null, now followed by the newly set keys.
  EXPECT_NE(ToJson(request).find(R"("configPath":null,)"), std::string::npos) << ToJson(request);
  ReceptionRequest back;
  // The null round-trips back to an unset optional, not to an empty list.
  ASSERT_FALSE(FromServiceJson(ToJson(request), back));
  EXPECT_FALSE(back.ConfigPath.has_value());
}

TEST(ServiceRecordsTest, DiscoveryRequestAndDifferentialMetaData) {
  DiscoveryRequest request;
  // `TestNGXMLSuite` fills IsTestNGXmlSuite and `discoveryResultMap` fills DiscoveryResults;
  // `other` is ignored.
  ASSERT_FALSE(FromServiceJson(R"({"TestNGXMLSuite": true, "discoveredItems": ["a", "b"],
                             "discoveryResultMap": {"g": ["a"]}, "other": 1})",
                               request, WithEnv({})));
  EXPECT_TRUE(request.IsTestNGXmlSuite);
  EXPECT_EQ(request.DiscoveredItems, (TextList{"a", "b"}));
  EXPECT_EQ(request.DiscoveryResults.at("g"), TextList{"a"});
}

TEST(ServiceRecordsTest, IntegersStayExact) {
  ZentrailYamlConfig cfg;
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly. Reading and writing keep it,
  // and the int64 minimum, digit for digit.
  ASSERT_FALSE(
      FromServiceJson(R"({"meta": {"big": 9007199254740993, "neg": -9223372036854775808}})", cfg, WithEnv({})));
  EXPECT_EQ(cfg.Meta.at("big").AsInt(), 9007199254740993);
  EXPECT_NE(ToJson(cfg).find(R"("meta":{"big":9007199254740993,"neg":-9223372036854775808})"), std::string::npos);
  EXPECT_EQ(FromServiceJson(R"({"concurrency": 9223372036854775808})", cfg, WithEnv({})).Error(),
            "json: cannot unmarshal number into field ZentrailYamlConfig.concurrency of type int");
}

// A top-level value that is not an object fails with the record name. Malformed text gives an
// error that mentions invalid JSON.
TEST(ServiceRecordsTest, NotAnObjectFails) {
  ReceptionResponse response;
  EXPECT_EQ(FromServiceJson("[1]", response, WithEnv({})).Error(),
            "json: cannot unmarshal array of type ReceptionResponse");
  EXPECT_NE(FromServiceJson("{", response, WithEnv({})).Error().find("invalid JSON"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::models
