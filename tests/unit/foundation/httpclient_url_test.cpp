#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "foundation/env_lookup_test_support.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/proxy.h"
#include "foundation/httpclient/url.h"

namespace quorvex::httpclient {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::MapEnv;

TEST(HttpURL, ParsesParts) {
  auto u = ParseURL("HTTPS://us%40er:p%3Ass@Example.COM:8443/a/b%20c?x=1&y=2#frag");
  ASSERT_TRUE(u.ok()) << u.err().Error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->user, "us@er");
  EXPECT_EQ(u->password, "p:ss");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b%20c");
  EXPECT_EQ(u->rawQuery, "x=1&y=2");
  EXPECT_EQ(u->fragment, "frag");

  auto v6 = ParseURL("http://[::1]:9000/x");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->Hostname(), "::1");
  EXPECT_EQ(v6->port, "9000");
  EXPECT_EQ(v6->EffectivePort(), "9000");
  EXPECT_EQ(ParseURL("https://h/")->EffectivePort(), "443");
  EXPECT_EQ(ParseURL("http://h/")->EffectivePort(), "80");
}

TEST(HttpURL, RejectsMalformed) {
  for (const char* bad :
       {"http://host:80a/", "http://a b.com/", "http://host/%zz", "http://host/\n", "://nohost", "1http://x"}) {
    EXPECT_FALSE(ParseURL(bad).ok()) << bad;
  }
  // The error names the URL without its secrets.
  auto r = ParseURL("https://bob:hunter2@host:80a/f?sig=SECRETSIG");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Error().find("hunter2"), std::string::npos) << r.err().Error();
  EXPECT_EQ(r.err().Error().find("SECRETSIG"), std::string::npos) << r.err().Error();
  EXPECT_NE(r.err().Error().find("bob:xxxxx@host:80a"), std::string::npos) << r.err().Error();
  // A password holding a "/" ends the authority early: what would read as
  // its port is part of the password, and all of the user information goes.
  auto slash = ParseURL("https://bob:hun/ter2@host/f");
  ASSERT_FALSE(slash.ok());
  EXPECT_EQ(slash.err().Error().find("hun"), std::string::npos) << slash.err().Error();
  EXPECT_EQ(slash.err().Error().find("ter2"), std::string::npos) << slash.err().Error();
  EXPECT_NE(slash.err().Error().find("https://xxxxx@host/f"), std::string::npos) << slash.err().Error();
}

TEST(HttpURL, QueryParseAndSortedEncode) {
  Values v = ParseQuery("b=2&a=1&bad=%zz&c=x+y&a;b=1");
  v["a"].push_back("3");
  EXPECT_EQ(EncodeQuery(v), "a=1&a=3&b=2&c=x+y");
  EXPECT_EQ(EncodeQuery({{"k y", {"a/b&c=d", "~._-"}}}), "k+y=a%2Fb%26c%3Dd&k+y=~._-");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(HttpURL, PathSegmentsStayOneSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b?x", "a%2Fb%3Fx"},
      {"../../etc/x?", "..%2F..%2Fetc%2Fx%3F"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"v1.2.3-rc.1+b7", "v1.2.3-rc.1%2Bb7"},
      {"C#chan %41", "C%23chan%20%2541"},
      {std::string("esc\x1b[0m\n", 8), "esc%1B%5B0m%0A"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(PathSegment(text), want) << text;
  // Whatever the text, the URL keeps its host and its path's depth.
  auto u = ParseURL("https://api.example/v1.0/channel/" + PathSegment("x@evil.example/../a?b#c"));
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->host, "api.example");
  EXPECT_EQ(u->rawQuery, "");
  EXPECT_EQ(u->fragment, "");
  EXPECT_EQ(std::count(u->path.begin(), u->path.end(), '/'), 3);
}

TEST(HttpURL, RedactsPasswordsAndSignatures) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://user:secret@host/p?x=1", "https://user:xxxxx@host/p?x=1"},
      {"https://user@host/p", "https://user@host/p"},
      {"https://acct.blob.example/c/f.zip?sv=2020&sig=abc%2Fdef&se=1",
       "https://acct.blob.example/c/f.zip?sv=2020&sig=REDACTED&se=1"},
      {"https://s3.example/b/k?X-Amz-Credential=AKIA&X-Amz-Signature=deadbeef&X-Amz-Expires=60",
       "https://s3.example/b/k?X-Amz-Credential=REDACTED&X-Amz-Signature=REDACTED&X-Amz-Expires=60"},
      {"https://g.example/o?X-Goog-Signature=ff#frag", "https://g.example/o?X-Goog-Signature=REDACTED#frag"},
      {"http://host/p?signature=s", "http://host/p?signature=REDACTED"},
      {"not a url :pass@x", "not a url :pass@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
}

TEST(HttpProxy, ChoosesFromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, want;
  } cases[] = {
      {{{"HTTP_PROXY", "http://up:3128"}}, "http://svc.example/x", "http://up:3128"},
      {{{"http_proxy", "low:3128"}}, "http://svc.example/x", "http://low:3128"},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:2"}}, "http://svc.example/", "http://up:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https://svc.example/", ""},
      {{{"https_proxy", "http://sp:1"}}, "https://svc.example/", "http://sp:1"},
      // Loopback never goes through a proxy.
      {{{"HTTP_PROXY", "http://p:1"}}, "http://127.0.0.1:5000/", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://localhost:5000/", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://[::1]:5000/", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://127.9.9.9/", ""},
      // NO_PROXY forms.
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http://svc.example/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "example"}}, "http://svc.example/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "svc.example"}}, "http://svc.example/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "svc.example"}}, "http://a.svc.example/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "svc.example"}}, "http://xsvc.example/", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".svc.example"}}, "http://svc.example/", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.svc.example"}}, "http://a.svc.example/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "svc.example:8080"}}, "http://svc.example/", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "svc.example:8080"}}, "http://svc.example:8080/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", " other , 10.0.0.0/8"}}, "http://10.1.2.3/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.1.2.3/", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.1.5"}}, "http://192.168.1.5/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}}, "http://[fd12::1]/", ""},
  };
  for (const auto& c : cases) {
    auto picked = PickProxy(c.url, MapEnv(c.env));
    ASSERT_TRUE(picked.ok()) << c.url << ": " << picked.err().Error();
    EXPECT_EQ(picked->has_value() ? (*picked)->url : "", c.want) << c.url;
  }
}

// A proxy is named by the variable it came from and the port it is used on,
// never with its credentials.
TEST(HttpProxy, APickedProxyIsNamedWithItsVariableAndWithoutItsCredentials) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, named;
    bool hasUser;
  } cases[] = {
      {{{"HTTP_PROXY", "http://u:s3cret@proxy.corp:3128"}},
       "http://svc.example/",
       "http://proxy.corp:3128 (from HTTP_PROXY)",
       true},
      {{{"https_proxy", "proxy.corp"}}, "https://svc.example/", "http://proxy.corp:1080 (from https_proxy)", false},
      {{{"HTTPS_PROXY", "https://u@proxy.corp/"}},
       "https://svc.example/",
       "https://proxy.corp:443 (from HTTPS_PROXY)",
       true},
      {{{"HTTP_PROXY", "socks5h://[fd00::1]:1080"}},
       "http://svc.example/",
       "socks5h://[fd00::1]:1080 (from HTTP_PROXY)",
       false},
  };
  for (const auto& c : cases) {
    auto picked = PickProxy(c.url, MapEnv(c.env));
    ASSERT_TRUE(picked.ok() && picked->has_value()) << c.named;
    EXPECT_EQ((*picked)->Named(), c.named);
    EXPECT_EQ((*picked)->hasUser, c.hasUser) << c.named;
  }
}

// A value that cannot be used fails when it is picked, once and for good,
// naming the variable; the password shows nowhere in the text, whatever
// shape the value has.
TEST(HttpProxy, AnUnusableValueFailsNamingTheVariableWithItsUserInformationMasked) {
  struct Case {
    std::string value, shown, why;
  } cases[] = {
      {"http://u:pw123@proxy.corp:99999", "http://xxxxx@proxy.corp:99999", "its port 99999 is out of range"},
      {"http://u:pw123@proxy.corp:0", "http://xxxxx@proxy.corp:0", "its port 0 is out of range"},
      {"http://u:pw123@proxy.corp:80a", "http://xxxxx@proxy.corp:80a", "its port is not a number"},
      {"ftp://u:pw123@proxy.corp:21", "ftp://xxxxx@proxy.corp:21", "its scheme \"ftp\" is not one this client speaks"},
      {"http://u:pw123@proxy corp:3128", "http://xxxxx@proxy corp:3128", "its host holds a blank"},
      {"http://u:pw123@[fd00::1:3128", "http://xxxxx@[fd00::1:3128", "its IPv6 address has no closing \"]\""},
      {"http://u:pw123@[fd00::zz]:3128", "http://xxxxx@[fd00::zz]:3128", "its IPv6 address is not valid"},
      {"http://u:pw123@fd00::1:3128", "http://xxxxx@fd00::1:3128", "its IPv6 address is not in brackets"},
      {"u:pw/123@proxy.corp:3128", "http://xxxxx@proxy.corp:3128", "must be percent-encoded"},
      {"http://u:pw123@", "http://xxxxx@", "it names no host"},
      {"http://u:pw\x1b"
       "123@proxy.corp:1",
       "http://xxxxx@proxy.corp:1", "it holds a control character"},
  };
  for (const auto& c : cases) {
    auto picked = PickProxy("http://svc.example/x", MapEnv({{"http_proxy", c.value}}));
    ASSERT_FALSE(picked.ok()) << c.value;
    const std::string text = picked.err().Error();
    EXPECT_EQ(text.rfind("http_proxy names a proxy this client cannot use, " + c.shown + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
    EXPECT_TRUE(IsPermanentFailure(picked.err())) << text;
    ASSERT_NE(AsProxyFailure(picked.err()), nullptr);
    EXPECT_NE(AsProxyFailure(picked.err())->advice.find("http_proxy"), std::string::npos);
  }
  // A value for the other scheme, or one that NO_PROXY bypasses, is never
  // picked and never in the way.
  EXPECT_TRUE(PickProxy("https://svc.example/x", MapEnv({{"http_proxy", "ftp://p"}})).ok());
  EXPECT_TRUE(PickProxy("http://svc.example/x", MapEnv({{"http_proxy", "ftp://p"}, {"NO_PROXY", "svc.example"}})).ok());
}

TEST(HttpURL, URLsInALibrarysTextLoseTheirUserInformationAndSignatures) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Unsupported proxy scheme for 'ftp://u:pw@h:21'", "Unsupported proxy scheme for 'ftp://xxxxx@h:21'"},
      {"Could not resolve proxy: h", "Could not resolve proxy: h"},
      {"bad URL \"http://u:p/w@h/x?sig=abc\" here", "bad URL \"http://xxxxx@h/x?sig=REDACTED\" here"},
      {"socks5h://a:b@s:1080 and https://x.example/", "socks5h://xxxxx@s:1080 and https://x.example/"},
      {"no URL at all", "no URL at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURLsIn(c.in), c.want) << c.in;
}

Response Answer(int status, std::string retryAfter = "") {
  Response r;
  r.status = status;
  if (!retryAfter.empty()) r.headers.emplace_back("Retry-After", retryAfter);
  return r;
}

TEST(HttpRetry, BackoffLadderAndRetryAfter) {
  const milliseconds min = seconds(1), max = seconds(30);
  EXPECT_EQ(Backoff(min, max, 0, nullptr), seconds(1));
  EXPECT_EQ(Backoff(min, max, 1, nullptr), seconds(2));
  EXPECT_EQ(Backoff(min, max, 2, nullptr), seconds(4));
  EXPECT_EQ(Backoff(min, max, 3, nullptr), seconds(8));
  EXPECT_EQ(Backoff(min, max, 5, nullptr), seconds(30));
  EXPECT_EQ(Backoff(min, max, 200, nullptr), seconds(30));

  auto r503 = Answer(503, "3");
  auto r429 = Answer(429, "7");
  auto r500 = Answer(500, "3");
  auto bad = Answer(503, "soon");
  auto huge = Answer(503, "86400");
  auto past = Answer(503, "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(Backoff(min, max, 0, &r503), seconds(3));
  EXPECT_EQ(Backoff(min, max, 2, &r429), seconds(7));
  EXPECT_EQ(Backoff(min, max, 1, &r500), seconds(2));  // only 429 and 503 carry a wait
  EXPECT_EQ(Backoff(min, max, 1, &bad), seconds(2));
  EXPECT_EQ(Backoff(min, max, 0, &huge), seconds(30));
  EXPECT_EQ(Backoff(min, max, 0, &past), milliseconds(0));
}

// A wait too long for the clock is the longest wait, never none: dates past
// the year 2262 overflow a time point in nanoseconds.
TEST(HttpRetry, RetryAfterBeyondTheClockIsCapped) {
  const milliseconds min = seconds(1), max = seconds(30);
  for (const char* value : {"Sat, 01 Jan 2300 00:00:00 GMT", "Fri, 31 Dec 9999 23:59:59 GMT",
                            "Sun, 12 Apr 2262 00:00:00 GMT", "9999999999", "99999999999999999999999999"}) {
    auto answer = Answer(503, value);
    EXPECT_EQ(Backoff(min, max, 0, &answer), seconds(30)) << value;
  }
}

TEST(HttpRetry, PoliciesPerStatus) {
  auto ctx = support::Context::Background();
  struct Case {
    int status;
    bool defaultRetries, serverRetries;
  } cases[] = {
      {200, false, false}, {404, false, false}, {429, true, false}, {500, true, true},
      {501, false, false}, {502, true, true},   {503, true, true},  {0, true, false},
  };
  for (const auto& c : cases) {
    auto r = Answer(c.status);
    EXPECT_EQ(DefaultRetryPolicy(ctx, &r, nullptr).retry, c.defaultRetries) << c.status;
    EXPECT_EQ(ServerErrorRetryPolicy(ctx, &r, nullptr).retry, c.serverRetries) << c.status;
  }
  auto r500 = Answer(500);
  r500.statusText = "500 Internal Server Error";
  EXPECT_EQ(DefaultRetryPolicy(ctx, &r500, nullptr).err.Error(), "unexpected HTTP status 500 Internal Server Error");

  support::error permanent = TransportError{"x509: unknown authority", true};
  support::error transient = TransportError{"connection refused", false};
  EXPECT_FALSE(DefaultRetryPolicy(ctx, nullptr, permanent).retry);
  EXPECT_TRUE(DefaultRetryPolicy(ctx, nullptr, transient).retry);

  auto [done, cancel] = support::WithCancel(ctx);
  cancel();
  auto v = DefaultRetryPolicy(done, nullptr, transient);
  EXPECT_FALSE(v.retry);
  EXPECT_TRUE(support::Is(v.err, support::Canceled));
}

}  // namespace
}  // namespace quorvex::httpclient
