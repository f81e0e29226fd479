// Reading a request's head as it sits in a connection's buffer, without the
// library: where it ends, whether it is a quick request, and its headers.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quorvex::httpserver {

// Whether a request with this method and path (without its query) is
// answered at once, with nothing to wait for.
using QuickRequest = std::function<bool(std::string_view method, std::string_view path)>;

// The length of the request head at the front of `buffered` (through its
// empty line), or 0 while it is not whole.
size_t HeadLength(std::string_view buffered);

// What the bytes at the front of a connection's buffer hold: a request head
// not whole yet; a whole head of a quick request that carries no body; or
// anything else (a head too long for the buffer among them).
enum class Head { Partial, Quick, Other };
Head LookAtHead(std::string_view buffered, bool bufferFull, const QuickRequest& quick);

// `s` without the blanks (and a line's carriage return) around it.
std::string_view TrimBlanks(std::string_view s);

// Calls `each` with the name and the value of every header of the whole
// head `head`, blanks around them left out. `each` returns false to stop.
void ForEachHeader(std::string_view head, const std::function<bool(std::string_view, std::string_view)>& each);

}  // namespace quorvex::httpserver
