// The two error types of the program. A sentinel (`Error`) is a fixed value
// compared by identity to steer control flow; a coded error (`Err`) is what
// users see: a code in front of a message.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/substitutions.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::errs {

// A sentinel: its text is its message. Sentinel values are `support::error`
// handles made once, so `support::Is` recognises them through any wrapping;
// two sentinels with equal texts are still different errors.
struct Sentinel {
  std::string Message;
  std::string Error() const { return Message; }
};
using Error = Sentinel;

// Sentinels that steer the run; their texts live with their definitions.
extern const support::error ErrJobAborted;
extern const support::error ErrParentExited;
extern const support::error ErrZipSizeExceeded;
extern const support::error ErrDiffLimitExceeded;
extern const support::error ErrNoTestsDiscovered;
extern const support::error ErrFailedTasksFound;
extern const support::error ErrOstrelErrorFound;
extern const support::error ErrResourceNotFound;
extern const support::error ErrInvalidFlag;
extern const support::error ErrNetworkScanFailed;
extern const support::error ErrNetworkScanTimedOut;

// A coded error. A plain value: copy it freely; recognise it by `Code`
// (see HasCode). `URL` and `OrigErr` travel with it but are never printed.
struct Err {
  std::string Code;
  std::string Message;
  std::string URL;
  std::vector<std::string> Extras;
  support::error OrigErr;

  // The code (bright red unless `CI` was "true" when the program started),
  // five blanks, the message, then four blanks before each extra. Nothing in
  // the parts is formatted, so a "%" prints as it is.
  std::string Error() const;
  // The same text, coloured by the given helper.
  std::string Render(const terminal::TerminalHelper& terminal) const;
  const support::error& Unwrap() const { return OrigErr; }
};

// A coded error from its parts.
Err New(std::string code, std::string message, std::vector<std::string> extras = {}, support::error cause = nullptr);

// True when `err` or any error it wraps is an `Err` with this code.
bool HasCode(const support::error& err, std::string_view code);

// The first coded error along the wrap chain of `err`, or nullptr.
const Err* AsErr(const support::error& err);

// Preset coded errors; take a copy to change one.
extern const Err ErrNoUser;
extern const Err ErrNoKey;
extern const Err ErrYamlPartialReportsType;
extern const Err ErrTimeExceeded;
extern const Err ErrM2DirNotFound;
extern const Err ErrInvalidEnv;
extern const Err ErrUpdateLinkNotFound;  // names the OS and architecture the program runs on
extern const Err ErrAPIServerMaxAttempts;
extern const Err ErrTestTypeNotDetected;
extern const Err ErrJobAbortFailed;
// An interrupted run whose job was aborted, had ended or never existed: the
// code of an abort, without the word that it failed.
extern const Err ErrRunInterrupted;
extern const Err ErrDataJSONLimit;
extern const Err ErrTunnelNoTrack;
extern const Err ErrTunnelAborting;

// The helper that colours the codes and version texts of this package, made
// at the first call (the process start-up makes it), so the colour decision
// follows the environment of that moment.
const terminal::TerminalHelper& Terminal();

// `err` with every substituted value in its text written back as the
// reference it replaced; `err` itself when its text holds none. A coded error
// stays a coded error with its code, its message and extras written back and
// neither its link nor its cause (their texts may hold the value too);
// any other error keeps its identity underneath the new text, so that the
// exit status still follows it.
support::error AsWritten(const support::error& err, const support::Substitutions& values);

// True when the error says that an executable file is busy (being run).
bool ErrTextFileBusy(const support::error& err);

// Versions that a framework builder found below what the runner needs. The
// message names the found version first.
Err ErrInvalidMvnVersion(std::string_view required, std::string_view found);
Err ErrInvalidNugetVersion(std::string_view required, std::string_view found);
Err ErrInvalidCypressVersion(std::string_view required, std::string_view found);

// Documentation of the job-file versions named by the version errors.
inline constexpr std::string_view kDocsJobFileV02 = "https://docs.quorvex.io/cli/yaml/v0.2";
inline constexpr std::string_view kDocsJobFileV03 = "https://docs.quorvex.io/cli/yaml/v0.3";

// The job file could not be read: why, with `extras` as printed extras.
Err ErrReadZrYaml(std::string_view detail, std::vector<std::string> extras = {});
// The job file breaks `rule`.
Err ErrYmlVal(std::string_view rule);

// Connection and request failures. Every host, base and link these errors
// name is shown in its printable form: the password of its user information
// masked, its control characters escaped.
Err ErrHTTPHost(std::string_view label, std::string_view baseURL, std::string_view env);
// The same, wrapping the failure `cause`, with `extras` after the message. An
// interrupted request (see ErrRequestInterrupted), a redirect refused (see
// ErrRedirectRefused) and a failure at the proxy (see ErrProxy) say so
// instead; a base that is not a URL is "ERR::URL::PAR" naming `label` and
// the value, escaped; and once a connection stood, an answer that did not
// arrive whole (httpclient::IncompleteAnswer), or answers whose status the
// retries asked again for until they ran out (httpclient::UnwantedStatus),
// keep the code but say what came rather than blaming the connection.
Err ErrHTTPHost(std::string_view label, std::string_view baseURL, std::string_view env, support::error cause,
                std::vector<std::string> extras = {});
// A request to `label` that the service answered `times` times with "not
// ready yet" (204): the code of ErrHTTPHost, saying what came rather than
// blaming the connection.
Err ErrHTTPNotReady(std::string_view label, std::string_view baseURL, std::string_view env, int times);
Err ErrHTTPLink(std::string_view label, std::string_view env, std::string_view osKey);
// The same, wrapping the failure `cause`; an interrupted request, a redirect
// refused, a failure at the proxy, an answer that did not arrive whole and
// answers of a status the retries asked again for say so instead, as for
// ErrHTTPHost.
Err ErrHTTPLink(std::string_view label, std::string_view env, std::string_view osKey, support::error cause);
// A request to `label` (at `where`) that its context cut short: the user
// interrupted it, or the work it served ended. The network is not at fault,
// and the text says so; `cause` stays wrapped. ErrHTTPHost and ErrHTTPLink
// give this error for such a cause.
Err ErrRequestInterrupted(std::string_view label, std::string_view where, support::error cause);
// A request to `label` (at `where`) whose answer was a redirect that the
// client does not follow (httpclient::IsRefusedRedirect): the service
// answered, so the network is not at fault; the text names the answer's
// status and its target. `extras` follow the message; `cause` stays wrapped.
Err ErrRedirectRefused(std::string_view label, std::string_view where, support::error cause,
                       std::vector<std::string> extras = {});
// A request to `label` (at `where`) that failed at its proxy
// (httpclient::ProxyFailure: no connection to it, a 407, a tunnel refused, a
// value that cannot be used): the text names the proxy and what it answered,
// the extras say what to do about it. ErrHTTPHost and ErrHTTPLink give this
// error for such a cause.
Err ErrProxy(std::string_view label, std::string_view where, support::error cause,
             std::vector<std::string> extras = {});
Err ErrHTTPResp(int status, std::vector<std::string> extras = {});
Err ErrHTTPNotFound(std::string_view detail);
Err ErrHTTPReq(std::string_view detail);
Err ErrHTTPServe(std::string_view detail);
Err ErrURLParse(const support::error& cause);
// A URL made from the setting `label` (`baseURL` and a path) that does not
// parse, `cause` saying why: when the setting's own value is no URL, the
// text names the setting and shows the value escaped, since no attempt can
// cure it; otherwise it is ErrURLParse.
Err ErrHostNotURL(std::string_view label, std::string_view baseURL, support::error cause);

// Coded wrappers of a cause: a fixed sentence followed by the cause's text,
// with the cause kept in `OrigErr`.
Err ErrIoRead(const support::error& cause);
Err ErrIoCopy(const support::error& cause);
Err ErrJSONUnmarshal(const support::error& cause);
Err ErrJSONDecode(const support::error& cause);
Err ErrOsCreateFile(const support::error& cause);
Err ErrOsFileInfo(const support::error& cause);
Err ErrOsRemove(const support::error& cause);
Err ErrOsWrite(const support::error& cause);
Err ErrNetFreePort(const support::error& cause);
Err ErrNetListen(const support::error& cause);
Err ErrAPIServerStart(const support::error& cause);
Err ErrBinDown(const support::error& cause);
Err ErrBinInvalid(const support::error& cause);
Err ErrBinUpd(const support::error& cause);
Err ErrTunStr(const support::error& cause);
Err ErrTunStp(const support::error& cause);
Err ErrTnlInt(const support::error& cause);

// The job file and its data files.
Err ErrNoZry(std::vector<std::string> extras = {});  // "Unable to find quorvex config file."
Err ErrBaseZry(std::string_view path);               // a missing base file, named in the extra
Err ErrZipOpen(const support::error& cause);
Err ErrZipWrite(std::string_view detail);
Err ErrParZrYaml(std::string_view detail);
Err ErrOsOpen(const support::error& cause);
Err ErrOsEnv(std::string_view detail);
Err ErrIoWrite(const support::error& cause, std::vector<std::string> extras = {});
Err ErrDataInvalid(std::string_view detail);
Err ErrDataNotFound(std::string_view detail);

// Failures described by a detail text.
Err ErrFennickDown(std::string_view link);
Err ErrInvArch(std::string_view detail);
Err ErrTunRun(std::string_view detail);
Err ErrTunnelResp(std::string_view detail);

}  // namespace quorvex::errs
