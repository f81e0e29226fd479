// The queue on which the run-time API server hands the discovery requests
// that framework runners post to the discovery runner. The pipeline makes it
// unbuffered (MakeChannel<models::DiscoveryRequest>()): each request waits in
// the server's hand-over until the discovery runner takes it.
#pragma once

#include "jobfile/models/service_records.h"
#include "support/channel.h"

namespace quorvex::core {

using DiscoveryQueue = support::Channel<models::DiscoveryRequest>;

}  // namespace quorvex::core
