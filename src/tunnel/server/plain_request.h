// A request the engine answers with the library's answer taken once: a plain
// HTTP/1.1 GET whose head holds nothing that could change the answer.
#pragma once

#include <string_view>

namespace quorvex::server {

// The path of `head` (a request head through its empty line) when it is a
// plain request: "GET <path> HTTP/1.1" with no query, CRLF line ends, and
// only Host (at most one, naming this machine), User-Agent and Accept
// headers. Empty for any other request, which the library serves (and
// refuses where it must).
std::string_view PlainRequestPath(std::string_view head);

}  // namespace quorvex::server
