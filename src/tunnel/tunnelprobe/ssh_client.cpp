// The probe's SSH client: libssh runs its handshake over the socket that a
// Stream hands it, logs in with the probe account's password and runs
// commands.
#include <libssh/libssh.h>

#include <algorithm>
#include <mutex>

#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "support/defer.h"
#include "support/format.h"
#include "tunnel/tunnelprobe/stream.h"
#include "tunnel/tunnelprobe/tunnelprobe.h"

namespace quorvex::tunnelprobe {

// Holds everything one client owns; a failed Handshake drops it, and this destructor then frees
// the half-built session.
struct SSHClient::Impl {
  // The stream goes after the session: libssh's socket closes first, then
  // the bridge stops.
  std::unique_ptr<Stream> stream;
  ssh_session session = nullptr;
  // The limit on each command in Run, copied from the settings at handshake.
  std::chrono::milliseconds timeout{0};

  ~Impl() {
    if (session != nullptr) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
};

SSHClient::SSHClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SSHClient::~SSHClient() = default;

namespace {

// Run keeps at most this much output and reads and drops the rest, so the channel still reaches
// its end.
constexpr size_t kOutputLimit = 64 * 1024;

support::error SessionError(ssh_session session, std::string_view what) {
  // ssh_get_error gives the session's most recent failure text.
  return support::Errorf("ssh: %s: %s", what, ssh_get_error(session));
}

// The server key's SHA-256 fingerprint as "SHA256:<base64>".
support::Result<std::string> ServerFingerprint(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return SessionError(session, "no server key");
  unsigned char* hash = nullptr;
  size_t length = 0;
  // Each library buffer is freed as soon as its contents are copied or hashed, on the failure
  // paths too.
  const int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
  ssh_key_free(key);
  if (rc != SSH_OK) return support::New("ssh: unable to hash the server key");
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return support::New("ssh: unable to hash the server key");
  std::string fingerprint = text;
  ssh_string_free_char(text);
  return fingerprint;
}

// The handshake and the login over `stream`, naming `host` and `port`.
support::Result<std::unique_ptr<SSHClient>> Handshake(const std::string& host, const std::string& port,
                                                      std::unique_ptr<Stream> stream, const SSHSettings& settings) {
  // ssh_init runs once per process under call_once, so probes that start handshakes at the same
  // time do not race on it.
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { ssh_init(); });

  auto impl = std::make_unique<SSHClient::Impl>();
  impl->stream = std::move(stream);
  impl->timeout = settings.Timeout;
  impl->session = ssh_new();
  ssh_session session = impl->session;
  if (session == nullptr) return support::New("ssh: unable to start a session");

  // The millisecond timeout is split into the two libssh options; for example, 2500 ms gives
  // seconds 2 and micros 500000.
  const long seconds = static_cast<long>(settings.Timeout.count() / 1000);
  const long micros = static_cast<long>(settings.Timeout.count() % 1000) * 1000;
  // Turning off config processing keeps local ssh config files from changing the host, port or
  // user set here.
  const int noConfig = 0;
  if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT_STR, port.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, settings.User.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros) != SSH_OK) {
    return SessionError(session, "options");
  }
  // Bridge hands back one end of a local socket pair; the Stream's pump thread copies bytes
  // between that end and the real connection.
  QVX_TRY_ASSIGN(auto socket, impl->stream->Bridge());
  socket_t fd = static_cast<socket_t>(socket.id());
  if (ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK) return SessionError(session, "options");
  // From here on the session owns the socket and closes it.
  (void)socket.Release();
  // The connection already exists through the descriptor; host and port only name the server to
  // libssh.
  if (ssh_connect(session) != SSH_OK) return SessionError(session, "handshake failed");

  // An empty HostKeys list skips the key check; otherwise the "SHA256:<base64>" fingerprint must
  // equal one entry exactly.
  if (!settings.HostKeys.empty()) {
    QVX_TRY_ASSIGN(auto fingerprint, ServerFingerprint(session));
    if (std::find(settings.HostKeys.begin(), settings.HostKeys.end(), fingerprint) == settings.HostKeys.end()) {
      return support::Errorf("ssh: handshake failed: the server's key %s is not one of the accepted keys", fingerprint);
    }
  }
  // A null user means the one set in the options above.
  if (ssh_userauth_password(session, nullptr, settings.Password.c_str()) != SSH_AUTH_SUCCESS) {
    return SessionError(session, "handshake failed: unable to authenticate");
  }
  return std::make_unique<SSHClient>(std::move(impl));
}

}  // namespace

// Failures before the command starts come back as errors; later ones come back as a partial
// result.
support::Result<CommandResult> SSHClient::Run(const std::string& command) {
  ssh_session session = impl_->session;
  ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr) return SessionError(session, "unable to open a session");
  // The channel is closed and freed on every return path.
  support::Defer close([channel] {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  });
  if (ssh_channel_open_session(channel) != SSH_OK) return SessionError(session, "unable to open a session");

  // From here on a failure is the command's: the result says what came.
  CommandResult result;
  // A refused exec returns an empty result with ExitStatus left at CommandResult's default.
  if (ssh_channel_request_exec(channel, command.c_str()) != SSH_OK) return result;
  // One deadline covers all reads; with a timeout of 5000 ms and 1200 ms already spent, the next
  // read waits at most 3800 ms.
  const auto deadline = std::chrono::steady_clock::now() + impl_->timeout;
  char buf[4096];
  while (!ssh_channel_is_eof(channel)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // When time runs out before end of file, the output so far is returned without an exit status.
    if (left <= 0) return result;
    const int n = ssh_channel_read_timeout(channel, buf, sizeof(buf), 0, static_cast<int>(left));
    if (n == SSH_ERROR) return result;
    if (n > 0 && result.Stdout.size() < kOutputLimit) {
      result.Stdout.append(buf, std::min(static_cast<size_t>(n), kOutputLimit - result.Stdout.size()));
    }
  }
  result.ExitStatus = ssh_channel_get_exit_status(channel);
  return result;
}

// Takes one of three routes: a connection the caller supplies (the WebSocket probe's), a tunnel
// through the configured HTTP proxy unless IngressOnly, or a direct dial.
support::Result<std::unique_ptr<SSHClient>> GetSSHClient(const SSHTarget& target, lumber::Logger& logger,
                                                         std::unique_ptr<Stream> connection,
                                                         const SSHSettings& settings) {
  const std::string& host = target.endpoints.ServerHost;
  const std::string address =
      host.find(':') != std::string::npos ? "[" + host + "]:" + target.port : host + ":" + target.port;
  if (connection) {
    auto client = Handshake(host, target.port, std::move(connection), settings);
    if (!client.ok()) logger.Errorf("Error while creating ssh connection, %s", client.err().Error());
    return client;
  }
  const Config& cfg = target.cfg;
  // The proxy is used only when both its host and port are set; credentials are sent only when
  // both user and password are set.
  if (!cfg.IngressOnly && !cfg.ProxyHost.empty() && !cfg.ProxyPort.empty()) {
    const std::string proxyURL = "http://" + cfg.ProxyHost + ":" + cfg.ProxyPort;
    // The parse only validates the proxy URL; the string itself goes to Dial.
    if (auto parsed = httpclient::ParseURL(proxyURL); !parsed.ok()) {
      logger.Errorf("Error while parsing url for string %s , error : %s", proxyURL, parsed.err().Error());
      return parsed.err();
    }
    // Dial connects only, so the proxy tunnel yields a raw byte stream to the ssh port; this route
    // uses the proxyDial limit, while the direct one uses the SSH timeout.
    DialSpec spec{.url = "http://" + address, .proxy = proxyURL, .connectTimeout = target.proxyDial, .ctx = target.ctx};
    if (!cfg.ProxyUser.empty() && !cfg.ProxyPass.empty()) {
      spec.proxyUser = cfg.ProxyUser;
      spec.proxyPassword = cfg.ProxyPass;
    }
    auto stream = Dial(spec);
    if (!stream.ok()) {
      logger.Errorf("error while dialing to ssh host for probing %v", stream.err());
      return stream.err();
    }
    return Handshake(host, target.port, std::move(*stream), settings);
  }
  auto stream = Dial({.url = "http://" + address, .connectTimeout = settings.Timeout, .ctx = target.ctx});
  support::Result<std::unique_ptr<SSHClient>> client =
      stream.ok() ? Handshake(host, target.port, std::move(*stream), settings) : stream.err();
  // On the direct route, dial and handshake failures alike are logged only at debug level.
  if (!client.ok()) logger.Debugf("Failed to dial at %s  err : %s", address, client.err().Error());
  return client;
}

}  // namespace quorvex::tunnelprobe
