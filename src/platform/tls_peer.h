// A check of the certificate that a TLS server presented, made before any
// byte of a request goes out, for TLS libraries that leave it to the system.
// On Windows curl hands the handshake to Schannel, whose own validation some
// Windows implementations (wine) skip; the chain is checked here as Windows'
// own HTTPS clients check it. The TLS library of the other systems verifies
// the peer itself, and nothing is checked again.
#pragma once

#include <string_view>

#include "support/error.h"

namespace quorvex::platform {

// `schannelContext` is the security context of an established Schannel
// session (a CtxtHandle*); `host` the name the client asked for. Nil when the
// chain ends in a trusted root and names the host; otherwise an error with
// the system's reason.
support::error CheckSchannelPeer(const void* schannelContext, std::string_view host);

}  // namespace quorvex::platform
