// Internal to the platform layer: whether this process ignores hang-ups. A
// program started under nohup does, from its start; the hang-up then stays
// ignored here and in every program started from here.
#pragma once

#ifndef _WIN32

namespace quorvex::platform::detail {

// True while SIGHUP's disposition is to ignore it. Async-signal-safe: a
// child between fork and exec may ask.
bool HangupIgnored();

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
