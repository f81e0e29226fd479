/*
 * Defines the program's fixed sentinel errors and preset coded errors, the builders that make
 * every other coded error, and the rendering of a coded error as the text users see. Builders that
 * name a host or link pass it through Shown, so a password is masked and control characters are
 * escaped before the text reaches the console or log. The HTTP builders sort a failure's cause in
 * a fixed order (interrupted, refused redirect, proxy, unparsable URL) and otherwise reword the
 * message by what actually came back. HasCode and AsErr walk a wrap chain through each coded
 * error's OrigErr, and AsWritten rewrites an error's text while keeping what callers test for.
 */
#include "foundation/errs/errs.h"

#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/terminal/terminal_helper.h"
#include "platform/system.h"
#include "support/context.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::errs {
namespace {

// Each call makes its own handle, so the globals below are told apart by identity through
// support::Is; their texts only matter when printed.
support::error MakeSentinel(const char* message) {
  return support::error(Sentinel{message});
}

// The message is stored as given, not used as a format, so a "%" in it prints unchanged; no link,
// extras or cause are attached.
Err Preset(const char* code, std::string message) {
  return Err{code, std::move(message), "", {}, nullptr};
}

// The cause's text is appended directly, so each sentence carries its own separator: "Unable to
// open zip file. " plus "no such file" gives "Unable to open zip file. no such file". The cause is
// also kept as OrigErr, so HasCode and support::Is still reach it.
Err WithCause(const char* code, std::string_view sentence, const support::error& cause) {
  return Err{code, std::string(sentence) + cause.Error(), "", {}, cause};
}

// A host, a base or a link as an error shows it, in its printable form: the
// password of its user information masked (a hosts file or the
// organisation's preferences may give one, and errors reach the console and
// the log), and the service's characters escaped. A value that does not
// parse has all of its user information masked, since where its password
// ends cannot be told.
std::string Shown(std::string_view where) {
  // The value is redacted first and escaped afterwards, so the masked form is what gets escaped. A
  // value that parses goes through RedactURL; any other text goes through RedactURLsIn.
  const std::string printable =
      httpclient::ParseURL(where).ok() ? httpclient::RedactURL(where) : httpclient::RedactURLsIn(where);
  return support::EscapeControlCharacters(printable);
}

// `tmpl` holds one %s and `detail` is passed only as its argument, so a "%" inside the detail is
// printed, not interpreted.
Err WithDetail(const char* code, std::string_view tmpl, std::string_view detail) {
  return Err{code, support::Sprintf(tmpl, detail), "", {}, nullptr};
}

// `tool` is pasted into the template before formatting, so it must hold no "%". The three %s take
// found, required and link in that order: tool "mvn", required "3.6", found "3.5" reads "mvn
// version 3.5 detected ... compatible mvn version >= 3.6, ...", with colour codes around the
// values when the helper colours.
Err VersionError(const char* code, std::string_view tool, std::string_view required, std::string_view found,
                 std::string_view link) {
  const auto& t = Terminal();
  std::string tmpl = std::string(tool) + " version %s detected is not compatible with runner, compatible " +
                     std::string(tool) + " version >= %s, for more detail please refer %s";
  return Err{code,
             support::Sprintf(tmpl, t.Colored(found, terminal::kHiCyan), t.Colored(required, terminal::kHiCyan),
                              t.Colored(link, terminal::kHiBlue)),
             "",
             {},
             nullptr};
}

// Used only by the ErrUpdateLinkNotFound initializer below, so they run once, during static
// initialization of this file.
std::string RunningOS() {
  return platform::OSName();
}
std::string RunningArch() {
  return platform::ArchName();
}

}  // namespace

// A function-local static is built on the first call, and that initialization is thread-safe.
// Globals in other files may call Error() during their own start-up without depending on the order
// in which files are initialized.
const terminal::TerminalHelper& Terminal() {
  static const terminal::TerminalHelper helper;
  return helper;
}

const support::error ErrJobAborted = MakeSentinel("Job aborted.");
const support::error ErrParentExited = MakeSentinel("Parent process exited gracefully.");
const support::error ErrZipSizeExceeded = MakeSentinel("Zip file size exceeded.");
const support::error ErrDiffLimitExceeded = MakeSentinel("Diff more than allowed.");
const support::error ErrNoTestsDiscovered = MakeSentinel("No tests discovered.");
const support::error ErrFailedTasksFound = MakeSentinel("Failed tasks found.");
const support::error ErrOstrelErrorFound = MakeSentinel("Ostrel error found.");
const support::error ErrResourceNotFound = MakeSentinel("not found");
const support::error ErrInvalidFlag = MakeSentinel("Invalid flag");
const support::error ErrNetworkScanFailed = MakeSentinel("Network Scan failed");
const support::error ErrNetworkScanTimedOut = MakeSentinel("Network Scan Timed Out");

// ErrJobAbortFailed and ErrRunInterrupted share "ERR::JOB::ABT", so HasCode cannot tell them
// apart; only their messages differ.
const Err ErrNoUser = Preset("ERR::NO::USER", "Unable to find QZ username.");
const Err ErrNoKey = Preset("ERR::NO::KEY", "Unable to find QZ access key.");
const Err ErrYamlPartialReportsType = Preset("ERR::YAML::TYP", "Invalid type given in partialReports key in yaml.");
const Err ErrTimeExceeded = Preset("ERR::TIME::OUT", "Time Exceeded.");
const Err ErrM2DirNotFound = Preset("ERR::DIR::NTFND", ".m2 directory not found.");
const Err ErrInvalidEnv = Preset("ERR::INV::ENV", "Invalid environment specified.");
// The message is formatted once, at static initialization, from the platform names reported at
// that moment.
const Err ErrUpdateLinkNotFound =
    Preset("ERR::UPD::NF",
           support::Sprintf("Quorvex cli binary update link not found for OS: %s-%s", RunningOS(), RunningArch()));
const Err ErrAPIServerMaxAttempts = Preset("ERR::INF::API::MAX::ATTEMPT", "Api server restart max attempt reached.");
const Err ErrTestTypeNotDetected = Preset("ERR::TST::DTCT", "Unable to detect Test Type.");
const Err ErrJobAbortFailed = Preset("ERR::JOB::ABT", "Job abort failed.");
const Err ErrRunInterrupted = Preset("ERR::JOB::ABT", "The run was interrupted.");
const Err ErrDataJSONLimit =
    Preset("ERR::DATA::LMT", "can provide only 1 data json path while using unique identifier.");
const Err ErrTunnelNoTrack = Preset("ERR::TNL::SPRT", "Tunnel mode is not supported with no-track-job flag.");
const Err ErrTunnelAborting = Preset("ERR::TNL::ABT", "Aborting");

// Parts are concatenated, never formatted, and only the code is coloured. Code "ERR::NO::KEY", its
// message and extras {"a"} give the code, five blanks, the message, four blanks, then "a".
std::string Err::Render(const terminal::TerminalHelper& terminal) const {
  std::string out = terminal.Colored(Code, terminal::kHiRed);
  out += "     ";
  out += Message;
  for (const auto& extra : Extras) {
    out += "    ";
    out += extra;
  }
  return out;
}

// Goes through the shared helper, so the colour choice is the one made when Terminal() was first
// called.
std::string Err::Error() const {
  return Render(Terminal());
}

// The link is always left empty here; set URL on the returned value when one is needed.
Err New(std::string code, std::string message, std::vector<std::string> extras, support::error cause) {
  return Err{std::move(code), std::move(message), "", std::move(extras), std::move(cause)};
}

const Err* AsErr(const support::error& err) {
  return support::As<Err>(err);
}

// Each step looks for the first Err inside the previous one's OrigErr, so wrappers that are not
// Err are skipped. An Err coded X wrapping a plain wrapper around an Err coded Y matches both "X"
// and "Y".
bool HasCode(const support::error& err, std::string_view code) {
  for (const Err* e = AsErr(err); e != nullptr; e = AsErr(e->OrigErr)) {
    if (e->Code == code) return true;
  }
  return false;
}

// When nothing was substituted, the restored text equals the original and `err` is returned
// unchanged, keeping its identity.
support::error AsWritten(const support::error& err, const support::Substitutions& values) {
  if (!err) return err;
  const std::string text = err.Error();
  std::string restored = values.Restore(text);
  if (restored == text) return err;
  // Taken only when the whole text is the Err's own rendering, meaning the Err sits at the top
  // with no outer wrapper adding text. Only then can the copy stand in for the whole error.
  if (const Err* coded = err.As<Err>(); coded != nullptr && coded->Error() == text) {
    Err copy = *coded;
    copy.Message = values.Restore(copy.Message);
    for (auto& extra : copy.Extras) extra = values.Restore(extra);
    copy.URL.clear();
    copy.OrigErr = nullptr;
    return copy;
  }
  // Any other error gets the restored text as a wrapper around the original, so support::Is and As
  // still find what lies underneath.
  return support::Wrap(std::move(restored), err);
}

// A case-sensitive substring test on the full text, wrapped causes included; a null error gives
// false.
bool ErrTextFileBusy(const support::error& err) {
  return err && err.Error().find("text file busy") != std::string::npos;
}

// The three builders differ only in code, tool name and documentation constant; nuget and cypress
// share the same constant.
Err ErrInvalidMvnVersion(std::string_view required, std::string_view found) {
  return VersionError("ERR::INV::MVN", "mvn", required, found, kDocsJobFileV02);
}
Err ErrInvalidNugetVersion(std::string_view required, std::string_view found) {
  return VersionError("ERR::INV::NUG", "nuget", required, found, kDocsJobFileV03);
}
Err ErrInvalidCypressVersion(std::string_view required, std::string_view found) {
  return VersionError("ERR::INV::CYP", "cypress", required, found, kDocsJobFileV03);
}

// `detail` follows the fixed sentence directly; an empty detail leaves the message ending in a
// blank.
Err ErrReadZrYaml(std::string_view detail, std::vector<std::string> extras) {
  return Err{"ERR::READ::ZR_YAML", "Unable to read quorvex yaml. " + std::string(detail), "", std::move(extras),
             nullptr};
}
Err ErrYmlVal(std::string_view rule) {
  return Err{"ERR::YML::VAL", "Invalid yaml content: " + std::string(rule), "", {}, nullptr};
}

// This code uses single colons ("ERR:HTTP:HOST"), unlike most codes here, so HasCode needs it
// spelled exactly. Only baseURL goes through Shown; label and env are printed as given.
Err ErrHTTPHost(std::string_view label, std::string_view baseURL, std::string_view env) {
  // A host may be the organisation's preference: the service's text.
  return Preset("ERR:HTTP:HOST",
                support::Sprintf("Facing problem in connecting with %s :: %s - %s ", label, Shown(baseURL), env));
}
// Order matters: a cancelled cause is reported as interrupted before anything else is checked. The
// URL-error branch sets extras afterwards because ErrHostNotURL takes none.
Err ErrHTTPHost(std::string_view label, std::string_view baseURL, std::string_view env, support::error cause,
                std::vector<std::string> extras) {
  if (support::Is(cause, support::Canceled)) return ErrRequestInterrupted(label, baseURL, std::move(cause));
  if (httpclient::IsRefusedRedirect(cause))
    return ErrRedirectRefused(label, baseURL, std::move(cause), std::move(extras));
  if (httpclient::AsProxyFailure(cause)) return ErrProxy(label, baseURL, std::move(cause), std::move(extras));
  if (cause.As<httpclient::URLError>() != nullptr) {
    Err err = ErrHostNotURL(label, baseURL, std::move(cause));
    err.Extras = std::move(extras);
    return err;
  }
  Err err = ErrHTTPHost(label, baseURL, env);
  // An incomplete answer wins over an unwanted status; when neither applies, the "Facing problem
  // in connecting" text stays. An unwanted status of 503 reads "No usable answer came from <label>
  // :: <base> - <env>: " followed by the escaped cause text.
  if (std::string came = httpclient::IncompleteAnswer(cause); !came.empty()) {
    err.Message = support::Sprintf("No whole answer came from %s :: %s - %s: %s", label, Shown(baseURL), env, came);
  } else if (httpclient::UnwantedStatus(cause) > 0) {
    // The service answered every attempt, with a status that is no answer.
    err.Message = support::Sprintf("No usable answer came from %s :: %s - %s: %s", label, Shown(baseURL), env,
                                   support::EscapeControlCharacters(cause.Error()));
  }
  err.Extras = std::move(extras);
  err.OrigErr = std::move(cause);
  return err;
}
// No cause is kept. With times 3 the text ends "it answered 204 No Content (not ready yet) 3
// times".
Err ErrHTTPNotReady(std::string_view label, std::string_view baseURL, std::string_view env, int times) {
  return Preset("ERR:HTTP:HOST",
                support::Sprintf("No usable answer came from %s :: %s - %s: it answered 204 No Content (not ready "
                                 "yet) %d times",
                                 label, Shown(baseURL), env, times));
}
Err ErrHTTPLink(std::string_view label, std::string_view env, std::string_view osKey) {
  return Preset("ERR:HTTP:LINK",
                support::Sprintf("Facing problem in connecting with %s - %s - %s ", Shown(label), env, osKey));
}
// Here the label is the link itself, so it is passed through Shown. `env` stands in the "where"
// place of the interrupted, redirect and proxy errors, and there is no URL-error branch.
Err ErrHTTPLink(std::string_view label, std::string_view env, std::string_view osKey, support::error cause) {
  if (support::Is(cause, support::Canceled)) return ErrRequestInterrupted(label, env, std::move(cause));
  if (httpclient::IsRefusedRedirect(cause)) return ErrRedirectRefused(label, env, std::move(cause));
  if (httpclient::AsProxyFailure(cause)) return ErrProxy(label, env, std::move(cause));
  Err err = ErrHTTPLink(label, env, osKey);
  if (std::string came = httpclient::IncompleteAnswer(cause); !came.empty()) {
    err.Message = support::Sprintf("No whole answer came from %s - %s - %s: %s", Shown(label), env, osKey, came);
  } else if (httpclient::UnwantedStatus(cause) > 0) {
    err.Message = support::Sprintf("No usable answer came from %s - %s - %s: %s", Shown(label), env, osKey,
                                   support::EscapeControlCharacters(cause.Error()));
  }
  err.OrigErr = std::move(cause);
  return err;
}
// Both label and where are passed through Shown, since either may be a link.
Err ErrRequestInterrupted(std::string_view label, std::string_view where, support::error cause) {
  return Err{"ERR::HTTP::INTR",
             support::Sprintf("The request to %s :: %s was interrupted", Shown(label), Shown(where)),
             "",
             {},
             std::move(cause)};
}
// RefusedRedirect reads the answer's status and target out of the cause for the text.
Err ErrRedirectRefused(std::string_view label, std::string_view where, support::error cause,
                       std::vector<std::string> extras) {
  return Err{"ERR::HTTP::RDR",
             support::Sprintf("The request to %s :: %s was redirected: %s", Shown(label), Shown(where),
                              httpclient::RefusedRedirect(cause)),
             "", std::move(extras), std::move(cause)};
}
// With a ProxyFailure, its summary replaces the cause's text, and its advice, when non-empty, goes
// first among the extras so it prints right after the message. Without one, the cause's whole text
// is used. `extras` is a by-value copy, so the caller's vector is untouched.
Err ErrProxy(std::string_view label, std::string_view where, support::error cause, std::vector<std::string> extras) {
  const httpclient::ProxyFailure* proxy = httpclient::AsProxyFailure(cause);
  const std::string what = proxy ? proxy->summary : cause.Error();
  if (proxy && !proxy->advice.empty()) extras.insert(extras.begin(), proxy->advice);
  return Err{"ERR::HTTP::PRXY",
             support::Sprintf("The request to %s :: %s failed: %s", Shown(label), Shown(where), what), "",
             std::move(extras), std::move(cause)};
}
// The status is printed as given: 502 gives "non-20x status code 502".
Err ErrHTTPResp(int status, std::vector<std::string> extras) {
  return Err{"ERR::HTTP::RESP", support::Sprintf("non-20x status code %d", status), "", std::move(extras), nullptr};
}
Err ErrHTTPNotFound(std::string_view detail) {
  return WithDetail("ERR::HTTP::NTFND", "Http request returned 404 %s", detail);
}
// Shares "ERR::HTTP::NTFND" with ErrHTTPNotFound, so HasCode does not separate the two.
Err ErrHTTPReq(std::string_view detail) {
  return WithDetail("ERR::HTTP::NTFND", "Error in creating Http request %s", detail);
}
Err ErrHTTPServe(std::string_view detail) {
  return WithDetail("ERR::HTTP::SRV", "Unable to start http server. %s", detail);
}
// The cause's text goes into the message, but the cause itself is not kept; ErrHostNotURL attaches
// it afterwards.
Err ErrURLParse(const support::error& cause) {
  return Preset("ERR::URL::PAR", "Unable to parse url. " + cause.Error());
}
// Only the base is parsed. When it parses, the fault lies in what was joined to it, so the generic
// parse error is returned with the cause attached.
Err ErrHostNotURL(std::string_view label, std::string_view baseURL, support::error cause) {
  auto base = httpclient::ParseURL(baseURL);
  if (base.ok()) {
    Err err = ErrURLParse(cause);
    err.OrigErr = std::move(cause);
    return err;
  }
  // A setting that holds no URL: the user must learn which setting it is
  // and what it holds, shown as text whatever characters it has.
  const auto* why = base.err().As<httpclient::URLError>();
  // The reason is the URLError's own explanation when the base's error is one, otherwise that
  // error's full text.
  return Err{"ERR::URL::PAR",
             support::Sprintf("Unable to parse url. The %s host \"%s\" is not a URL: %s", label, Shown(baseURL),
                              why ? why->why : base.err().Error()),
             "",
             {},
             std::move(cause)};
}

Err ErrIoRead(const support::error& cause) {
  return WithCause("ERR::IO::READ", "Unable read from io.Reader. ", cause);
}
Err ErrIoCopy(const support::error& cause) {
  return WithCause("ERR::IO::CPY", "Unable to copy from source to destination. ", cause);
}
Err ErrJSONUnmarshal(const support::error& cause) {
  return WithCause("ERR::JSON::UN_MAR", "Unable to unmarshal. ", cause);
}
Err ErrJSONDecode(const support::error& cause) {
  return WithCause("ERR::JSON::DCD", "Unable to Decode encoded JSON value. ", cause);
}
Err ErrOsCreateFile(const support::error& cause) {
  return WithCause("ERR::OS::CRT_FILe", "Error while creating the file. ", cause);
}
Err ErrOsFileInfo(const support::error& cause) {
  return WithCause("ERR::OS::FILE", "Unable to get file info. ", cause);
}
Err ErrOsRemove(const support::error& cause) {
  return WithCause("ERR::OS::RMV", "Unable to remove the file. ", cause);
}
Err ErrOsWrite(const support::error& cause) {
  return WithCause("ERR::OS::WRITE", "Unable to write file. ", cause);
}
Err ErrNetFreePort(const support::error& cause) {
  return WithCause("ERR::NET::PORT", "Unable to get free port. ", cause);
}
Err ErrNetListen(const support::error& cause) {
  return WithCause("ERR::NET::LSTN", "Unable to listen to port. ", cause);
}
Err ErrAPIServerStart(const support::error& cause) {
  // Unlike the WithCause builders, the cause's text starts on a new line after the colon.
  return Err{
      "ERR::API::SRV::STR", support::Sprintf("Unable to start api server :  \n%s", cause.Error()), "", {}, cause};
}
Err ErrBinDown(const support::error& cause) {
  return WithCause("ERR::BIN::DOWN", "Unable to download dependency binary. ", cause);
}
Err ErrBinInvalid(const support::error& cause) {
  return WithCause("ERR::BIN::INV", "Binary is partially Downloaded. ", cause);
}
Err ErrBinUpd(const support::error& cause) {
  return WithCause("ERR::BIN::UPD", "Unable to update binary. ", cause);
}
Err ErrTunStr(const support::error& cause) {
  return WithCause("ERR::TUN::STR", "Unable to start tunnels  ", cause);
}
Err ErrTunStp(const support::error& cause) {
  // The cause is kept but its text is left out of the message.
  return Err{"ERR::TUN::STP", "Unable to stop tunnels  ", "", {}, cause};
}
Err ErrTnlInt(const support::error& cause) {
  return Err{"ERR::TUN::INT", support::Sprintf("Err occurred: %s", cause.Error()), "", {}, cause};
}

Err ErrNoZry(std::vector<std::string> extras) {
  return Err{"ERR::NO::ZRY", "Unable to find quorvex config file.", "", std::move(extras), nullptr};
}
// The path goes into the single extra as given, without Shown.
Err ErrBaseZry(std::string_view path) {
  return Err{"ERR::BASE::ZRY",
             "Unable to find base quorvex config file.",
             "",
             {support::Sprintf("No file found at location %s", path)},
             nullptr};
}
Err ErrZipOpen(const support::error& cause) {
  return WithCause("ERR::ZIP::OPN", "Unable to open zip file. ", cause);
}
Err ErrZipWrite(std::string_view detail) {
  return Preset("ERR::ZIP::WRITE", "Unable to write in zip file. " + std::string(detail));
}
Err ErrParZrYaml(std::string_view detail) {
  return Preset("ERR::PAR::ZR_YAML", "Unable to parse quorvex yaml. " + std::string(detail));
}
Err ErrOsOpen(const support::error& cause) {
  return WithCause("ERR::OS::OPEN", "Couldn't open source file. ", cause);
}
Err ErrOsEnv(std::string_view detail) {
  return Preset("ERR::OS::ENV", "Env variable not present. " + std::string(detail));
}
Err ErrIoWrite(const support::error& cause, std::vector<std::string> extras) {
  // The given extras replace the empty list WithCause leaves.
  Err err = WithCause("ERR::IO::WRITE", "Unable to write. ", cause);
  err.Extras = std::move(extras);
  return err;
}
Err ErrDataInvalid(std::string_view detail) {
  return Preset("ERR::DATA::INV", "Invalid identifier. " + std::string(detail));
}
Err ErrDataNotFound(std::string_view detail) {
  return Preset("ERR::DATA::NTFND", "Data not found. " + std::string(detail));
}

// The link is formatted in as given; it is not passed through Shown.
Err ErrFennickDown(std::string_view link) {
  return WithDetail("ERR::FENNICK::DOWN",
                    "Unable to download fennick. Please try downloading it from the link %s and place inside .quorvex "
                    "directory. Make sure to check any firewall, VPN settings which might block this url.",
                    link);
}
Err ErrInvArch(std::string_view detail) {
  return Preset("ERR::INV::ARCH", "Invalid Architecture/os. " + std::string(detail));
}
Err ErrTunRun(std::string_view detail) {
  return Preset("ERR::TUN::RUN", "Tunnel not running. " + std::string(detail));
}
Err ErrTunnelResp(std::string_view detail) {
  return Preset("ERR::TUN::RESP",
                "Tunnel server response has a single data where as expected array of maps. " + std::string(detail));
}

}  // namespace quorvex::errs
