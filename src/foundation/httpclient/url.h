// URL handling for the HTTP clients: parsing into parts, query encoding with
// sorted keys, and hiding secrets before a URL is logged or put into an error.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::httpclient {

// The parts of an absolute or relative URL. `rawQuery` is kept encoded, the
// way it was written; `hasPassword` tells an empty password from none.
struct URL {
  std::string scheme;    // lower case, without "://"
  std::string user;      // decoded
  std::string password;  // decoded
  bool hasUser = false;
  bool hasPassword = false;
  std::string host;      // without the port; IPv6 literals keep their brackets
  std::string port;      // digits, empty when not given
  std::string path;      // encoded, as written
  std::string rawQuery;  // without the "?"
  std::string fragment;  // without the "#"

  // Host and port as written in the authority ("host" or "host:port").
  std::string HostPort() const;
  // The host without IPv6 brackets.
  std::string Hostname() const;
  // The port, or its scheme's default when none is given (443 for https, else 80).
  std::string EffectivePort() const;
  // The URL written back from its parts.
  std::string String() const;
};

// Why a URL does not parse: a value that no further attempt can cure, so
// whatever needs it fails at once and is never tried again.
struct URLError {
  std::string text;  // parse "<url, redacted>": <why>
  std::string why;   // what is wrong with it
  std::string Error() const { return text; }
};

// Parses a URL. Control characters, spaces in the host, bad percent escapes
// and non-numeric ports are errors (URLError), as are schemes with characters
// outside the scheme alphabet. The URL in the error is redacted (RedactURL).
support::Result<URL> ParseURL(std::string_view raw);

// Query parameters: each key with its values in the order they appeared.
using Values = std::map<std::string, std::vector<std::string>>;

// Percent-encoding of one query component: letters, digits and "-_.~" stay,
// a blank becomes "+", everything else is %XX.
std::string QueryEscape(std::string_view s);
// One path segment for a URL, from a text that the job file or the service
// gave (an ID, a name, a version): letters, digits and "-_.~" stay,
// everything else is %XX, so that "/", "?", "#", "%" and ".." can never
// reach another path or add a query. A whole "." or ".." is escaped too, so
// that the segment always names itself.
std::string PathSegment(std::string_view s);

// The inverse of QueryEscape ("+" is a blank); fails on a bad escape.
support::Result<std::string> QueryUnescape(std::string_view s);

// Parses an encoded query. Pairs that cannot be decoded (a bad escape, a ";")
// are left out, as a lenient reader of someone else's URL should.
Values ParseQuery(std::string_view rawQuery);
// Encodes the values with the keys in ascending order; a key with several
// values is written once per value, in their order.
std::string EncodeQuery(const Values& values);

// The URL with the password of its user information and the values of the
// signatures and credentials of pre-signed links masked. Works on the raw
// text, so a URL that does not parse is still redacted as well as its shape
// allows.
std::string RedactURL(std::string_view raw);

// The URL with all of its user information, whatever it holds, replaced by
// "xxxxx": everything between "://" (or the start) and the last "@", so that
// a password holding a character a URL forbids is masked as well.
std::string MaskUserInfo(std::string_view url);

// `text` (an error a library wrote) with every "scheme://" URL in it in its
// printable form: its user information masked (MaskUserInfo) and its
// signatures redacted (RedactURL). A URL ends at a blank or a quote.
std::string RedactURLsIn(std::string_view text);

// "scheme://host:port" of a URL, the port always written, as an error names
// the origin a request went to or a redirect leads to; a URL that does not
// parse is given redacted. Control characters are escaped.
std::string OriginOf(std::string_view url);

}  // namespace quorvex::httpclient
