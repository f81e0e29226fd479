#include "foundation/errs/errs.h"

#include <gtest/gtest.h>

#include "common/same_error.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/terminal/terminal_helper.h"
#include "platform/system.h"
#include "support/context.h"
#include "support/format.h"
#include "terminal_test_support.h"

namespace quorvex::errs {
namespace {

using quorvex::testing::Pty;
using quorvex::testing::ScopedEnv;

const std::string kRed = "\x1b[91m";
const std::string kReset = "\x1b[0m";

struct PresetCase {
  const Err* err;
  std::string code;
  std::string message;
};

std::vector<PresetCase> Presets() {
  return {
      {&ErrNoUser, "ERR::NO::USER", "Unable to find QZ username."},
      {&ErrNoKey, "ERR::NO::KEY", "Unable to find QZ access key."},
      {&ErrYamlPartialReportsType, "ERR::YAML::TYP", "Invalid type given in partialReports key in yaml."},
      {&ErrTimeExceeded, "ERR::TIME::OUT", "Time Exceeded."},
      {&ErrM2DirNotFound, "ERR::DIR::NTFND", ".m2 directory not found."},
      {&ErrInvalidEnv, "ERR::INV::ENV", "Invalid environment specified."},
      {&ErrUpdateLinkNotFound, "ERR::UPD::NF",
       "Quorvex cli binary update link not found for OS: " + platform::OSName() + "-" + platform::ArchName()},
      {&ErrAPIServerMaxAttempts, "ERR::INF::API::MAX::ATTEMPT", "Api server restart max attempt reached."},
      {&ErrTestTypeNotDetected, "ERR::TST::DTCT", "Unable to detect Test Type."},
      {&ErrJobAbortFailed, "ERR::JOB::ABT", "Job abort failed."},
      {&ErrDataJSONLimit, "ERR::DATA::LMT", "can provide only 1 data json path while using unique identifier."},
      {&ErrTunnelNoTrack, "ERR::TNL::SPRT", "Tunnel mode is not supported with no-track-job flag."},
      {&ErrTunnelAborting, "ERR::TNL::ABT", "Aborting"},
  };
}

// Every preset renders as its code, five blanks and its message: plain under
// CI, with the code in bright red on a colour terminal.
TEST(ErrsPresets, RenderWithAndWithoutCI) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ScopedEnv noColor("NO_COLOR", std::nullopt);
  ScopedEnv term("TERM", "xterm");
  std::optional<terminal::TerminalHelper> ci, colour;
  {
    ScopedEnv env("CI", "true");
    ci.emplace(nullptr, terminal::TerminalOptions{pty.out()});
  }
  {
    ScopedEnv env("CI", std::nullopt);
    colour.emplace(nullptr, terminal::TerminalOptions{pty.out()});
  }
  for (const auto& c : Presets()) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.err->Code, c.code);
    EXPECT_TRUE(c.err->URL.empty() && c.err->Extras.empty() && !c.err->OrigErr);
    EXPECT_EQ(c.err->Render(*ci), c.code + "     " + c.message);
    EXPECT_EQ(c.err->Render(*colour), kRed + c.code + kReset + "     " + c.message);
  }
}

TEST(ErrsSentinels, TextsAndIdentity) {
  const std::vector<std::pair<support::error, std::string>> sentinels = {
      {ErrJobAborted, "Job aborted."},
      {ErrParentExited, "Parent process exited gracefully."},
      {ErrZipSizeExceeded, "Zip file size exceeded."},
      {ErrDiffLimitExceeded, "Diff more than allowed."},
      {ErrNoTestsDiscovered, "No tests discovered."},
      {ErrFailedTasksFound, "Failed tasks found."},
      {ErrOstrelErrorFound, "Ostrel error found."},
      {ErrResourceNotFound, "not found"},
      {ErrInvalidFlag, "Invalid flag"},
      {ErrNetworkScanFailed, "Network Scan failed"},
      {ErrNetworkScanTimedOut, "Network Scan Timed Out"},
  };
  for (const auto& [err, text] : sentinels) {
    SCOPED_TRACE(text);
    EXPECT_EQ(err.Error(), text);
    // Identity survives wrapping, but an equal text is a different error.
    EXPECT_TRUE(support::Is(support::Errorf("step failed: %w", err), err));
    EXPECT_TRUE(support::Is(support::Wrap("outer", support::Wrap("inner", err)), err));
    EXPECT_FALSE(support::Is(support::New(text), err));
    EXPECT_FALSE(support::Is(support::error(Sentinel{text}), err));
  }
  EXPECT_FALSE(support::Is(ErrJobAborted, ErrFailedTasksFound));
  // A coded error exposes its cause, so a sentinel inside one is still found.
  EXPECT_TRUE(support::Is(ErrJSONUnmarshal(ErrResourceNotFound), ErrResourceNotFound));
}

TEST(ErrsErr, RenderingRules) {
  ScopedEnv ci("CI", "true");
  const terminal::TerminalHelper plain;
  struct Case {
    const char* name;
    Err err;
    std::string want;
  };
  const Case cases[] = {
      {"no extras", New("ERR::X", "msg"), "ERR::X     msg"},
      {"empty message", New("ERR::X", ""), "ERR::X     "},
      {"extras after four blanks", ErrHTTPResp(401, {"Invalid user/key credentials"}),
       "ERR::HTTP::RESP     non-20x status code 401    Invalid user/key credentials"},
      {"two extras", New("ERR::X", "m", {"a", "b"}), "ERR::X     m    a    b"},
      {"percent is not formatted", New("ERR::X", "100%s done %d", {"50%"}), "ERR::X     100%s done %d    50%"},
      {"url and cause not printed", Err{"ERR::X", "m", "https://example.test", {}, support::New("hidden")},
       "ERR::X     m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Render(plain), c.want);
  }
}

// Error() goes through the package's own helper, made when the program
// started; a copy prints like the original and changing it leaves the preset alone.
TEST(ErrsErr, CopiesAndPackageHelper) {
  Err copy = ErrNoUser;
  EXPECT_EQ(copy.Error(), ErrNoUser.Render(Terminal()));
  copy.Message = "changed";
  copy.Extras.push_back("x");
  EXPECT_EQ(ErrNoUser.Message, "Unable to find QZ username.");
  EXPECT_TRUE(ErrNoUser.Extras.empty());
  const support::error asError = ErrNoUser;
  EXPECT_EQ(asError.Error(), ErrNoUser.Error());
}

TEST(ErrsErr, HasCodeFindsCodedErrorsAlongTheChain) {
  const support::error resp = ErrHTTPResp(500);
  EXPECT_TRUE(HasCode(resp, "ERR::HTTP::RESP"));
  EXPECT_TRUE(HasCode(support::Errorf("call failed: %w", resp), "ERR::HTTP::RESP"));
  // A coded error wrapping another: both codes are found.
  const support::error nested = ErrIoRead(support::Wrap("ctx", ErrJSONUnmarshal(support::New("bad"))));
  EXPECT_TRUE(HasCode(nested, "ERR::IO::READ"));
  EXPECT_TRUE(HasCode(nested, "ERR::JSON::UN_MAR"));
  EXPECT_FALSE(HasCode(nested, "ERR::HTTP::RESP"));
  EXPECT_FALSE(HasCode(support::New("ERR::HTTP::RESP"), "ERR::HTTP::RESP"));
  EXPECT_FALSE(HasCode(nullptr, "ERR::HTTP::RESP"));
  ASSERT_NE(AsErr(support::Errorf("x: %w", resp)), nullptr);
  EXPECT_EQ(AsErr(support::Errorf("x: %w", resp))->Message, "non-20x status code 500");
}

// An error that quotes a substituted value names its reference instead: a
// coded error stays coded (its cause, whose text may hold the value too, is
// left behind); any other keeps its identity, which the exit status follows.
TEST(ErrsHelpers, AsWrittenWritesSubstitutedValuesBack) {
  ScopedEnv ci("CI", "true");
  support::Substitutions values;
  values.Add("hunter2", "${PASS}");

  const support::error cause = support::New("hunter2");
  const support::error coded =
      New("ERR::OS::FILE", "Unable to get file info. stat hunter2.json", {"at hunter2"}, cause);
  const support::error written = AsWritten(coded, values);
  ASSERT_NE(AsErr(written), nullptr);
  EXPECT_EQ(AsErr(written)->Code, "ERR::OS::FILE");
  EXPECT_EQ(AsErr(written)->Message, "Unable to get file info. stat ${PASS}.json");
  EXPECT_EQ(AsErr(written)->Extras, (std::vector<std::string>{"at ${PASS}"}));
  EXPECT_TRUE(support::Is(coded, cause));
  EXPECT_FALSE(support::Is(written, cause));

  const support::error aborted = support::Wrap("hunter2 stopped", ErrJobAborted);
  const support::error plain = AsWritten(aborted, values);
  EXPECT_EQ(plain.Error(), "${PASS} stopped");
  EXPECT_TRUE(support::Is(plain, ErrJobAborted));

  const support::error clean = support::New("nothing to hide");
  EXPECT_TRUE(testing::SameError(AsWritten(clean, values), clean));
  EXPECT_FALSE(AsWritten(nullptr, values));
}

TEST(ErrsHelpers, TextFileBusy) {
  EXPECT_TRUE(ErrTextFileBusy(support::New("fork/exec ./bin: text file busy")));
  EXPECT_FALSE(ErrTextFileBusy(support::New("Text File Busy")));
  EXPECT_FALSE(ErrTextFileBusy(nullptr));
}

TEST(ErrsConstructors, MessagesCodesAndCauses) {
  ScopedEnv ci("CI", "true");
  const support::error cause = support::New("EOF");
  struct Case {
    Err err;
    std::string code, message;
    bool keepsCause;
  };
  const Case cases[] = {
      {ErrHTTPHost("RECEPTION_HOST", "https://r.example", "prod"), "ERR:HTTP:HOST",
       "Facing problem in connecting with RECEPTION_HOST :: https://r.example - prod ", false},
      {ErrHTTPLink("TunnelDownloadLink", "prod", "linux"), "ERR:HTTP:LINK",
       "Facing problem in connecting with TunnelDownloadLink - prod - linux ", false},
      {ErrURLParse(cause), "ERR::URL::PAR", "Unable to parse url. EOF", false},
      {ErrIoRead(cause), "ERR::IO::READ", "Unable read from io.Reader. EOF", true},
      {ErrJSONUnmarshal(cause), "ERR::JSON::UN_MAR", "Unable to unmarshal. EOF", true},
      {ErrOsCreateFile(cause), "ERR::OS::CRT_FILe", "Error while creating the file. EOF", true},
      {ErrAPIServerStart(cause), "ERR::API::SRV::STR", "Unable to start api server :  \nEOF", true},
      {ErrHTTPReq("100%"), "ERR::HTTP::NTFND", "Error in creating Http request 100%", false},
      {ErrReadZrYaml("open x: no such file"), "ERR::READ::ZR_YAML", "Unable to read quorvex yaml. open x: no such file",
       false},
      {ErrYmlVal("Invalid os passed in runson"), "ERR::YML::VAL", "Invalid yaml content: Invalid os passed in runson",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.err.Code, c.code);
    EXPECT_EQ(c.err.Message, c.message);
    EXPECT_EQ(support::Is(c.err.OrigErr, cause), c.keepsCause);
  }
  EXPECT_EQ(ErrReadZrYaml("d", {"e1"}).Extras, std::vector<std::string>{"e1"});
}

// A request its context cut short was interrupted, one whose answer was a
// redirect not followed was answered, one whose connection stood got no whole
// answer, and one whose host setting is no URL can never be sent: each says
// so, whatever wraps the cause, and blames no network. Only a cause from
// before any connection keeps the connection text.
TEST(ErrsConstructors, ARequestThatReachedNoConnectionProblemSaysWhatItMet) {
  const support::error cut =
      support::Wrap("GET \"https://r.example/x\" giving up after 1 attempt(s): interrupted", support::Canceled);
  const support::error refused = support::New("connection refused");
  const std::string seeOther =
      "POST \"https://k.example/auth\": the answer (status 302) redirects to https://k.example/else, where the "
      "request would go as a GET without its body; it is not followed";
  const support::error redirected = support::Wrap(
      "POST \"https://k.example/auth\" giving up after 1 attempt(s): " + seeOther,
      support::error(httpclient::TransportError{.text = seeOther, .permanent = true, .redirectRefused = true}));
  const std::string cutText = "GET \"https://l.example/x\": the answer (status 200) was cut off after 10 of 1000 bytes";
  const support::error cutShort = support::Wrap(
      "GET \"https://l.example/x\" giving up after 5 attempt(s): " + cutText,
      support::error(httpclient::TransportError{.text = cutText, .permanent = false, .status = 200, .written = true}));
  const std::string silentText = "GET \"https://l.example/x\": no answer within 60 s";
  const support::error silent = support::Wrap(
      "GET \"https://l.example/x\" giving up after 5 attempt(s): " + silentText,
      support::error(httpclient::TransportError{.text = silentText, .permanent = false, .written = true}));
  const support::error unreachable = support::error(httpclient::TransportError{
      .text = "GET \"https://l.example/x\": Couldn't connect to server", .permanent = false, .written = false});
  const support::error unwanted = support::Wrap(
      "GET \"https://k.example/x\" giving up after 5 attempt(s): unexpected HTTP status 503 Service Unavailable",
      support::error(httpclient::UnwantedAnswer{.text = "unexpected HTTP status 503 Service Unavailable",
                                                .status = 503,
                                                .statusText = "503 Service Unavailable"}));
  const std::string badHost = "http://127.0.0.1:1/\x1b[31mX\xe2\x80\xa8";
  const auto badURL = httpclient::ParseURL(badHost + "/v1.0/job/j");
  ASSERT_FALSE(badURL.ok());
  const auto badPath = httpclient::ParseURL("https://s.example/%zz");
  ASSERT_FALSE(badPath.ok());
  const std::string hostile = "http://127.0.0.1:1/\x1b[31mX\x07\u202e\u2028";
  const std::string shown = "http://127.0.0.1:1/\\x1b[31mX\\x07\\u202e\\u2028";
  struct Case {
    Err err;
    std::string code, message;
  };
  const Case cases[] = {
      {ErrHTTPHost("LOGISTICS_HOST", "https://l.example", "prod", cutShort), "ERR:HTTP:HOST",
       "No whole answer came from LOGISTICS_HOST :: https://l.example - prod: " + cutText},
      {ErrHTTPHost("LOGISTICS_HOST", "https://l.example", "prod", silent), "ERR:HTTP:HOST",
       "No whole answer came from LOGISTICS_HOST :: https://l.example - prod: " + silentText},
      {ErrHTTPLink("TunnelDownloadLink", "prod", "linux", cutShort), "ERR:HTTP:LINK",
       "No whole answer came from TunnelDownloadLink - prod - linux: " + cutText},
      {ErrHTTPHost("LOGISTICS_HOST", "https://l.example", "prod", unreachable), "ERR:HTTP:HOST",
       "Facing problem in connecting with LOGISTICS_HOST :: https://l.example - prod "},
      // The setting's own value is no URL: it is named, and shown escaped.
      {ErrHTTPHost("SENTINEL_HOST", badHost, "prod", badURL.err()), "ERR::URL::PAR",
       "Unable to parse url. The SENTINEL_HOST host \"http://127.0.0.1:1/\\x1b[31mX\\u2028\" is not a URL: "
       "net/url: invalid control character in URL"},
      {ErrHTTPHost("SENTINEL_HOST", "https://s.example", "prod", badPath.err()), "ERR::URL::PAR",
       "Unable to parse url. " + badPath.err().Error()},
      {ErrHTTPHost("KRVA_HOST", "https://k.example", "prod", redirected), "ERR::HTTP::RDR",
       "The request to KRVA_HOST :: https://k.example was redirected: " + seeOther},
      {ErrHTTPLink("FennickBinaryDownloadLink", "prod", "linux", redirected), "ERR::HTTP::RDR",
       "The request to FennickBinaryDownloadLink :: prod was redirected: " + seeOther},
      {ErrHTTPHost("KRVA_HOST", "https://k.example", "prod", cut), "ERR::HTTP::INTR",
       "The request to KRVA_HOST :: https://k.example was interrupted"},
      {ErrHTTPLink("FennickBinaryDownloadLink", "prod", "linux", cut), "ERR::HTTP::INTR",
       "The request to FennickBinaryDownloadLink :: prod was interrupted"},
      {ErrHTTPHost("KRVA_HOST", "https://k.example", "prod", refused), "ERR:HTTP:HOST",
       "Facing problem in connecting with KRVA_HOST :: https://k.example - prod "},
      {ErrHTTPLink("FennickBinaryDownloadLink", "prod", "linux", refused), "ERR:HTTP:LINK",
       "Facing problem in connecting with FennickBinaryDownloadLink - prod - linux "},
      // The service answered every attempt with a status the retries asked
      // again for: it is named, and the connection is not blamed.
      {ErrHTTPHost("KRVA_HOST", "https://k.example", "prod", unwanted), "ERR:HTTP:HOST",
       "No usable answer came from KRVA_HOST :: https://k.example - prod: " + unwanted.Error()},
      {ErrHTTPLink("FennickBinaryDownloadLink", "prod", "linux", unwanted), "ERR:HTTP:LINK",
       "No usable answer came from FennickBinaryDownloadLink - prod - linux: " + unwanted.Error()},
      // A deadline is a slow service, not an interrupt.
      {ErrHTTPHost("KRVA_HOST", "https://k.example", "prod", support::DeadlineExceeded), "ERR:HTTP:HOST",
       "Facing problem in connecting with KRVA_HOST :: https://k.example - prod "},
      // A host from the organisation's preferences is the service's text:
      // shown escaped whatever became of the request.
      {ErrHTTPHost("DISPATCHER_HOST", hostile, "prod", refused), "ERR:HTTP:HOST",
       "Facing problem in connecting with DISPATCHER_HOST :: " + shown + " - prod "},
      {ErrHTTPHost("DISPATCHER_HOST", hostile, "prod", cut), "ERR::HTTP::INTR",
       "The request to DISPATCHER_HOST :: " + shown + " was interrupted"},
      {ErrHTTPHost("DISPATCHER_HOST", hostile, "prod", redirected), "ERR::HTTP::RDR",
       "The request to DISPATCHER_HOST :: " + shown + " was redirected: " + seeOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.err.Code, c.code);
    EXPECT_EQ(c.err.Message, c.message);
    EXPECT_TRUE(c.err.OrigErr) << "the cause stays wrapped";
  }
}

// A base from a hosts file or the organisation's preferences may carry user
// information: every error that names it shows it in its printable form, the
// password masked, whatever became of the request; one that does not parse
// has all of its user information masked.
TEST(ErrsConstructors, ABaseWithAPasswordIsShownWithThePasswordMasked) {
  const std::string password = "Pa55word";
  const std::string base = "http://user:" + password + "@127.0.0.1:1/sentinel";
  const std::string shown = "http://user:xxxxx@127.0.0.1:1/sentinel";
  const std::string broken = "http://user:" + password + "/x@127.0.0.1:1/\x1b";
  const support::error refused = support::New("connection refused");
  const support::error cut = support::Wrap("interrupted", support::Canceled);
  const std::string seeOther = "the answer (status 302) redirects elsewhere; it is not followed";
  const support::error redirected =
      support::error(httpclient::TransportError{.text = seeOther, .permanent = true, .redirectRefused = true});
  const support::error cutShort = support::error(httpclient::TransportError{
      .text = "the answer (status 200) was cut off after 10 of 1000 bytes", .status = 200, .written = true});
  const support::error proxy = support::error(httpclient::ProxyFailure{
      .text = "no connection to the proxy", .summary = "no connection to the proxy", .advice = "", .permanent = false});
  const support::error notURL = httpclient::ParseURL(broken).err();
  ASSERT_TRUE(notURL);
  struct Case {
    Err err;
    std::string shows;
  };
  const Case cases[] = {
      {ErrHTTPHost("SENTINEL_HOST", base, "prod"), shown},
      {ErrHTTPHost("SENTINEL_HOST", base, "prod", refused), shown},
      {ErrHTTPHost("SENTINEL_HOST", base, "prod", cut), shown},
      {ErrHTTPHost("SENTINEL_HOST", base, "prod", redirected), shown},
      {ErrHTTPHost("SENTINEL_HOST", base, "prod", cutShort), shown},
      {ErrHTTPHost("SENTINEL_HOST", base, "prod", proxy), shown},
      {ErrHTTPHost("SENTINEL_HOST", broken, "prod", notURL), "http://xxxxx@127.0.0.1:1/"},
      {ErrHTTPHost("SENTINEL_HOST", broken, "prod", refused), "http://xxxxx@127.0.0.1:1/"},
      {ErrHTTPLink(base, "prod", "linux"), shown},
      {ErrHTTPLink(base, "prod", "linux", cutShort), shown},
      {ErrHTTPLink(base, "prod", "linux", cut), shown},
      {ErrHTTPLink(base, "prod", "linux", redirected), shown},
      {ErrHTTPLink(base, "prod", "linux", proxy), shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message);
    EXPECT_EQ(c.err.Error().find(password), std::string::npos);
    EXPECT_NE(c.err.Message.find(c.shows), std::string::npos);
  }
}

TEST(ErrsConstructors, VersionMessagesNameTheFoundVersionFirst) {
  const Err mvn = ErrInvalidMvnVersion("3.3.1", "3.0.4");
  EXPECT_EQ(mvn.Code, "ERR::INV::MVN");
  if (Terminal().Colored("v", 96) == "v") {
    // No colour here (CI, or output that is no terminal): the bare sentence.
    EXPECT_EQ(mvn.Message,
              "mvn version 3.0.4 detected is not compatible with runner, compatible mvn version >= 3.3.1, "
              "for more detail please refer " +
                  std::string(kDocsJobFileV02));
  }
  // The package helper decides the colour, as it does for every version text.
  const terminal::TerminalHelper& t = Terminal();
  const std::string want =
      "mvn version " + t.Colored("3.0.4", 96) +
      " detected is not compatible with runner, compatible mvn version >= " + t.Colored("3.3.1", 96) +
      ", for more detail please refer " + t.Colored(std::string(kDocsJobFileV02), 94);
  EXPECT_EQ(mvn.Message, want);
  EXPECT_EQ(ErrInvalidNugetVersion("3.3.1", "2.0").Code, "ERR::INV::NUG");
  EXPECT_NE(ErrInvalidNugetVersion("3.3.1", "2.0").Message.find("nuget version "), std::string::npos);
  EXPECT_EQ(ErrInvalidCypressVersion("3.3.1", "2.0").Code, "ERR::INV::CYP");
  EXPECT_NE(ErrInvalidCypressVersion("3.3.1", "2.0").Message.find(std::string(kDocsJobFileV03)), std::string::npos);
}

}  // namespace
}  // namespace quorvex::errs
