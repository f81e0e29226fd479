#ifndef _WIN32

#include "platform/tls_peer.h"

namespace quorvex::platform {

// There is no Schannel here: the TLS library verifies the peer itself.
support::error CheckSchannelPeer(const void*, std::string_view) {
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
