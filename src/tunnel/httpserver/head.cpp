/*
 * Parses a request head straight from buffered bytes. HeadLength finds the empty line that ends
 * the head. LookAtHead uses it to sort the buffer into partial, quick or other, reading the
 * request line and walking the headers with ForEachHeader. TrimBlanks strips spaces and tabs at
 * both ends and a carriage return at the end, so CRLF and bare LF lines parse alike.
 */
#include "tunnel/httpserver/head.h"

#include "support/strings.h"

namespace quorvex::httpserver {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

size_t HeadLength(std::string_view in) {
  // The head ends at the first empty line (CRLF or a bare LF, as the
  // library reads lines).
  for (size_t i = in.find('\n'); i != std::string_view::npos; i = in.find('\n', i + 1)) {
    // i is at a line feed; a second LF, or CR then LF, right after it is the empty line. For "GET
    // / HTTP/1.1\r\n\r\n" the first LF is at 15, followed by CR and LF at 16 and 17, so the result
    // is 18, the whole input.
    if (i + 1 < in.size() && in[i + 1] == '\n') return i + 2;
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') return i + 3;
  }
  return 0;
}

Head LookAtHead(std::string_view in, bool bufferFull, const QuickRequest& quick) {
  const size_t end = HeadLength(in);
  // A full buffer without an empty line can never hold the whole head, so it is handed on as Other
  // instead of waited on.
  if (end == 0) return bufferFull ? Head::Other : Head::Partial;
  const std::string_view head = in.substr(0, end);
  const std::string_view line = TrimBlanks(head.substr(0, head.find('\n')));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // The request line needs two spaces, for method, target and version. Anything shorter is Other.
  if (sp2 == std::string_view::npos) return Head::Other;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Only a request without a body is quick: the library reads none for GET,
  // and a refused body is drained, which may wait.
  if (method != "GET" || !quick(method, target.substr(0, target.find('?')))) return Head::Other;
  bool body = false;
  ForEachHeader(head, [&](std::string_view name, std::string_view) {
    body = support::EqualFold(name, "Content-Length") || support::EqualFold(name, "Transfer-Encoding");
    // Returning false at the first body header ends the walk there.
    return !body;
  });
  return body ? Head::Other : Head::Quick;
}

void ForEachHeader(std::string_view head, const std::function<bool(std::string_view, std::string_view)>& each) {
  const size_t eol = head.find('\n');
  head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);  // the request line
  while (!head.empty()) {
    const size_t next = head.find('\n');
    const std::string_view header = head.substr(0, next);
    head.remove_prefix(next == std::string_view::npos ? head.size() : next + 1);
    const size_t colon = header.find(':');
    const std::string_view name = TrimBlanks(header.substr(0, colon));
    // A line without a colon has the whole line as its name and an empty value.
    const std::string_view value = colon == std::string_view::npos ? "" : TrimBlanks(header.substr(colon + 1));
    // The head's closing empty line trims to an empty name and is skipped here.
    if (!name.empty() && !each(name, value)) return;
  }
}

}  // namespace quorvex::httpserver
