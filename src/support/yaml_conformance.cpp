#include "support/yaml_conformance.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "support/format.h"
#include "support/input_limits.h"
#include "support/strings.h"

#include <libfyaml.h>

namespace quorvex::support {

namespace {

struct DiagFree {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserFree {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct EventFree {
  fy_parser* parser;
  void operator()(fy_event* e) const { fy_parser_event_free(parser, e); }
};

// The reader's messages are collected, never printed.
void Silent(fy_diag*, void*, const char*, size_t) {}

struct TokenIterFree {
  void operator()(fy_token_iter* i) const { fy_token_iter_destroy(i); }
};

// A token's text read chunk by chunk into a string of our own: the reader's
// fy_token_get_text keeps a copy in the token that it leaks when the stream
// ends in an error.
std::string TokenText(fy_token* token) {
  std::string text;
  if (!token) return text;
  const std::unique_ptr<fy_token_iter, TokenIterFree> iter(fy_token_iter_create(token));
  if (!iter) return text;
  int error = 0;
  for (const fy_iter_chunk* chunk = nullptr; (chunk = fy_token_iter_chunk_next(iter.get(), chunk, &error));) {
    text.append(chunk->str, chunk->len);
  }
  return text;
}

bool IsNullWord(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Writes the plain form of one document, node by node.
class PlainWriter {
 public:
  // Before a node: the separator its collection needs, then line breaks up
  // to the node's own line.
  void Begin(int line) {
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      if (!f.map || f.atKey) {
        if (!f.first) out_ += ", ";
        f.first = false;
      }
    }
    if (line < 0) line = line_;
    while (line_ < line) {
      out_ += "\n ";
      ++line_;
    }
  }

  // After a node: a key is followed by its indicator on the same line.
  void End() {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (!f.map) return;
    if (f.atKey) out_ += ": ";
    f.atKey = !f.atKey;
  }

  void Properties(std::string_view anchor, std::string_view tag) {
    if (!anchor.empty()) {
      out_ += '&';
      out_ += AnchorName(anchor);
      out_ += ' ';
    }
    if (!tag.empty() && tag != "!") {
      out_ += "!<";
      Tag(tag);
      out_ += "> ";
    }
  }

  void Scalar(std::string_view tag, bool plain, std::string_view value) {
    if (plain && tag.empty()) {
      if (IsNullWord(value)) {
        out_ += '~';
        return;
      }
      // The tag yaml-cpp gives a plain scalar: it still resolves.
      out_ += "!<?> ";
    }
    Quote(value);
  }

  void Alias(std::string_view name) {
    out_ += '*';
    out_ += AnchorName(name);
    out_ += ' ';
  }

  void Open(bool map) {
    out_ += map ? '{' : '[';
    stack_.push_back(Frame{.map = map});
  }

  void Close() {
    out_ += stack_.back().map ? '}' : ']';
    stack_.pop_back();
  }

  std::string Take() { return std::move(out_); }

 private:
  struct Frame {
    bool map = false;
    bool atKey = true;
    bool first = true;
  };

  // Anchor names as written when they are plain words, else a name of our
  // own: flow context ends a name at characters a YAML name may hold.
  std::string AnchorName(std::string_view name) {
    const bool word = !name.empty() && name.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789_-") == std::string_view::npos;
    if (word) return std::string(name);
    auto [it, added] = renamed_.emplace(std::string(name), "");
    if (added) it->second = Sprintf("anchor-%d", static_cast<int64_t>(renamed_.size()));
    return it->second;
  }

  void Tag(std::string_view tag) {
    static constexpr std::string_view kSafe =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~:/?#@!$&'()*+,;=%[]";
    for (char c : tag) {
      if (kSafe.find(c) != std::string_view::npos) {
        out_ += c;
      } else {
        out_ += Sprintf("%%%02X", static_cast<int>(static_cast<unsigned char>(c)));
      }
    }
  }

  void Quote(std::string_view s) {
    out_ += '"';
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (c == '\t') {
        out_ += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        out_ += Sprintf("\\x%02X", static_cast<int>(c));
      } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
        out_ += "\\x85";  // next line, a line break to older readers
        ++i;
      } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        out_ += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
      } else if (c == 0xEF && i + 2 < s.size() && s[i + 1] == '\xBB' && s[i + 2] == '\xBF') {
        out_ += "\\uFEFF";
        i += 2;
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }

  std::string out_;
  int line_ = 0;
  std::vector<Frame> stack_;
  std::map<std::string, std::string, std::less<>> renamed_;
};

int LineAt(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

int StartLine(fy_event* event) {
  const fy_mark* mark = fy_event_start_mark(event);
  return mark ? mark->line : -1;
}

}  // namespace

Result<std::string> ConformYaml(std::string_view text) {
  // A YAML stream is Unicode text, and the reader loops for ever on some
  // bytes that are not (a directive followed by 0xFF): refuse them first.
  if (const size_t stray = InvalidUTF8Offset(text); stray != std::string_view::npos) {
    return New(Sprintf("yaml: line %d: the text is not valid UTF-8", LineAt(text, stray)));
  }
  // YAML allows no NUL anywhere, and in places (a comment) the reader takes
  // one for the end of the text and drops what follows it unread.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return New(Sprintf("yaml: line %d: the text holds a NUL character", LineAt(text, nul)));
  }
  fy_diag_cfg diagCfg;
  fy_diag_cfg_default(&diagCfg);
  diagCfg.fp = nullptr;
  diagCfg.output_fn = Silent;
  diagCfg.colorize = false;
  std::unique_ptr<fy_diag, DiagFree> diag(fy_diag_create(&diagCfg));
  if (!diag) return New("yaml: cannot start the reader");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserFree> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    return New("yaml: cannot start the reader");
  }

  PlainWriter writer;
  int documents = 0;
  int depth = 0;
  int line = 0;
  while (fy_event* raw = fy_parser_parse(parser.get())) {
    const std::unique_ptr<fy_event, EventFree> event(raw, EventFree{parser.get()});
    if (int at = StartLine(raw); at >= 0) line = at;
    const bool first = documents == 1;
    switch (raw->type) {
      case FYET_DOCUMENT_START: ++documents; break;
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        if (++depth > kMaxNestingDepth) {
          return InputLimitError{
              Sprintf("yaml: line %d: the document nests deeper than %d levels", line + 1, kMaxNestingDepth)};
        }
        if (!first) break;
        const bool map = raw->type == FYET_MAPPING_START;
        writer.Begin(StartLine(raw));
        writer.Properties(TokenText(fy_event_get_anchor_token(raw)), TokenText(fy_event_get_tag_token(raw)));
        writer.Open(map);
        break;
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        --depth;
        if (!first) break;
        writer.Close();
        writer.End();
        break;
      case FYET_SCALAR: {
        if (!first) break;
        writer.Begin(StartLine(raw));
        const std::string tag = TokenText(raw->scalar.tag);
        writer.Properties(TokenText(raw->scalar.anchor), tag);
        writer.Scalar(tag, fy_token_scalar_style(raw->scalar.value) == FYSS_PLAIN, TokenText(raw->scalar.value));
        writer.End();
        break;
      }
      case FYET_ALIAS:
        if (!first) break;
        writer.Begin(StartLine(raw));
        writer.Alias(TokenText(raw->alias.anchor));
        writer.End();
        break;
      default: break;
    }
  }
  if (fy_parser_get_stream_error(parser.get())) {
    void* iter = nullptr;
    if (fy_diag_error* err = fy_diag_errors_iterate(diag.get(), &iter)) {
      return New(Sprintf("yaml: line %d: %s", err->line, std::string(err->msg ? err->msg : "not well-formed")));
    }
    return New(Sprintf("yaml: line %d: the text is not well-formed YAML", line + 1));
  }
  return writer.Take();
}

}  // namespace quorvex::support
