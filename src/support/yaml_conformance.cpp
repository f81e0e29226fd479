#include "support/yaml_conformance.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "support/encoding.h"
#include "support/format.h"
#include "support/input_limits.h"
#include "support/strings.h"
#include "support/yaml_chars.h"
#include "support/yaml_scalar.h"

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

  // A collection's properties, written before it opens.
  void Properties(std::string_view anchor, std::string_view tag) { out_ += PropertiesText(anchor, tag); }

  void Scalar(std::string_view anchor, std::string_view tag, bool plain, std::string_view value) {
    std::string node = PropertiesText(anchor, tag);
    if (plain && tag.empty() && IsNullWord(value)) {
      node += '~';
    } else {
      // The tag yaml-cpp gives a plain scalar: it still resolves.
      if (plain && tag.empty()) node += "!<?> ";
      node += YamlDoubleQuote(value);
    }
    Leaf(node);
  }

  void Alias(std::string_view name) { Leaf("*" + AnchorName(name) + " "); }

  void Open(bool map) {
    out_ += map ? '{' : '[';
    stack_.push_back(Frame{.map = map});
  }

  void Close() {
    out_ += stack_.back().map ? '}' : ']';
    stack_.pop_back();
  }

  // Whether the next node is the key of a mapping.
  bool AtKey() const { return !stack_.empty() && stack_.back().map && stack_.back().atKey; }

  std::string Take() { return std::move(out_); }

 private:
  std::string PropertiesText(std::string_view anchor, std::string_view tag) {
    std::string text;
    if (!anchor.empty()) {
      text += '&';
      text += AnchorName(anchor);
      text += ' ';
    }
    if (!tag.empty() && tag != "!") {
      text += "!<";
      text += PercentEncode(tag, PercentEncoded::kTag);
      text += "> ";
    }
    return text;
  }

  // A scalar or an alias. yaml-cpp takes a key without "? " only within
  // kMaxImplicitKeyChars bytes of its start; a longer one is written as an
  // explicit key, which it reads alike.
  void Leaf(const std::string& node) {
    if (AtKey() && node.size() > kMaxImplicitKeyChars) out_ += "? ";
    out_ += node;
  }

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

std::string CodePointName(char32_t c) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
  return name;
}

// Refuses, with its line, the first character YAML allows nowhere: a byte
// that is not UTF-8 (the reader loops for ever on some, as a directive
// followed by 0xFF), a NUL (in a comment the reader takes one for the end of
// the text and drops what follows unread) or another C0 control but tab and
// the line breaks. The offsets of those YAML allows only inside quoted
// scalars go to `quotedOnly`.
error ScanCharacters(std::string_view text, std::vector<size_t>& quotedOnly) {
  for (size_t i = 0, length = 1; i < text.size(); i += length) {
    length = 1;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) continue;
    const char32_t c = RuneAt(text, i, length);
    const YamlCharRule rule = YamlRuleOf(c);
    if (rule == YamlCharRule::kQuotedOnly) quotedOnly.push_back(i);
    if (rule != YamlCharRule::kNowhere) continue;
    const std::string what = c == kStrayByte ? "is not valid UTF-8"
                             : c == 0        ? "holds a NUL character"
                                             : "holds the control character " + CodePointName(c);
    return New(Sprintf("yaml: line %d: the text %s", LineAt(text, i), what));
  }
  return nullptr;
}

error ComplexKey(int line) {
  return New(Sprintf("yaml: line %d: a mapping key must be a single value, not a list or a mapping", line));
}

// Follows the reader's events: writes the first document in the plain form,
// refuses what the decoders cannot take (nesting past the cap, a list or a
// mapping as a key), and notes which characters that YAML allows only inside
// quotes stand inside a quoted scalar.
class Conformer {
 public:
  Conformer(std::string_view text, std::vector<size_t> quotedOnly)
      : text_(text), quotedOnly_(std::move(quotedOnly)), quoted_(quotedOnly_.size(), false) {}

  // Nil to go on, else the refusal.
  error Take(fy_event* raw) {
    if (int at = StartLine(raw); at >= 0) line_ = at;
    if (const fy_mark* end = fy_event_end_mark(raw)) settled_ = std::max(settled_, end->input_pos);
    error err = Dispatch(raw);
    NoteGap(raw);
    return err;
  }

  // The first character outside quotes that YAML allows only inside them;
  // with `partial` (the stream ended in an error) only among the text that
  // the reader has read whole.
  error StrayCharacter(bool partial) const {
    for (size_t k = 0; k < quotedOnly_.size(); ++k) {
      if (quoted_[k]) continue;
      if (partial && quotedOnly_[k] >= settled_) return nullptr;
      size_t length = 0;
      return New(Sprintf("yaml: line %d: the character %s is allowed only inside quotes", LineAt(text_, quotedOnly_[k]),
                         CodePointName(RuneAt(text_, quotedOnly_[k], length))));
    }
    return nullptr;
  }

  int line() const { return line_ + 1; }
  std::string Plain() { return writer_.Take(); }

 private:
  bool InFirst() const { return documents_ == 1; }

  error Dispatch(fy_event* raw) {
    switch (raw->type) {
      case FYET_DOCUMENT_START: ++documents_; return nullptr;
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: return Open(raw);
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END: Close(); return nullptr;
      case FYET_SCALAR: return Scalar(raw);
      case FYET_ALIAS: return Alias(raw);
      default: return nullptr;
    }
  }

  // Where the text after the node just read begins. A mapping's first key
  // follows its start: the start's own span may hold the "?" of that key
  // (a pair in a flow sequence, "[? a : b]").
  void NoteGap(fy_event* raw) {
    if (raw->type == FYET_MAPPING_START) {
      if (const fy_mark* start = fy_event_start_mark(raw)) gapFrom_ = start->input_pos;
      return;
    }
    if (raw->type == FYET_SCALAR) {
      if (const auto span = ScalarSpan(raw)) gapFrom_ = std::max(gapFrom_, span->second);
    } else if (const fy_mark* end = fy_event_end_mark(raw)) {
      gapFrom_ = std::max(gapFrom_, end->input_pos);
    }
  }

  // Where a scalar stands in the text, from its properties to its closing
  // quote: the reader's marks leave out the quotes and the "&" of an anchor.
  // An empty scalar without properties stands nowhere.
  static std::optional<std::pair<size_t, size_t>> ScalarSpan(fy_event* raw) {
    std::optional<std::pair<size_t, size_t>> span;
    const fy_scalar_style style = fy_token_scalar_style(raw->scalar.value);
    const size_t quote = style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED ? 1 : 0;
    const std::pair<fy_token*, std::pair<size_t, size_t>> parts[] = {
        {raw->scalar.anchor, {1, 0}}, {raw->scalar.tag, {0, 0}}, {raw->scalar.value, {quote, quote}}};
    for (const auto& [token, margins] : parts) {
      const fy_mark* start = token ? fy_token_start_mark(token) : nullptr;
      const fy_mark* end = token ? fy_token_end_mark(token) : nullptr;
      if (!start || !end) continue;
      const size_t from = start->input_pos - std::min(margins.first, start->input_pos);
      const size_t to = end->input_pos + margins.second;
      span = span ? std::pair{std::min(span->first, from), std::max(span->second, to)} : std::pair{from, to};
    }
    return span;
  }

  // YAML takes a key without the "?" of an explicit key only up to
  // kMaxImplicitKeyChars characters, from its first character (its
  // properties included) to the ":" after it. The key spans text from
  // `start` to `end`.
  error CheckKeyLength(size_t start, size_t end) const {
    while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\t')) ++end;
    if (RuneCount(text_.substr(start, end - start)) <= kMaxImplicitKeyChars || ExplicitKeyBefore(start)) {
      return nullptr;
    }
    return New(
        Sprintf("yaml: line %d: a mapping key spans more than %d characters; a longer key must follow \"? \" "
                "(key length limit)",
                LineAt(text_, start), static_cast<int64_t>(kMaxImplicitKeyChars)));
  }

  // Whether the "?" of an explicit key stands between the end of the last
  // node and `start`, where nothing else but blanks, line breaks, comments
  // and flow indicators can.
  bool ExplicitKeyBefore(size_t start) const {
    for (size_t i = gapFrom_; i < start; ++i) {
      if (text_[i] == '#') {
        while (i + 1 < start && text_[i + 1] != '\n' && text_[i + 1] != '\r') ++i;
      } else if (text_[i] == '?') {
        return true;
      }
    }
    return false;
  }

  error Open(fy_event* raw) {
    if (++depth_ > kMaxNestingDepth) {
      return InputLimitError{
          Sprintf("yaml: line %d: the document nests deeper than %d levels (depth limit)", line(), kMaxNestingDepth)};
    }
    if (!InFirst()) return nullptr;
    if (writer_.AtKey()) return ComplexKey(line());
    const std::string anchor = TokenText(fy_event_get_anchor_token(raw));
    if (!anchor.empty()) collectionAnchors_.insert(anchor);
    writer_.Begin(StartLine(raw));
    writer_.Properties(anchor, TokenText(fy_event_get_tag_token(raw)));
    writer_.Open(raw->type == FYET_MAPPING_START);
    return nullptr;
  }

  void Close() {
    --depth_;
    if (!InFirst()) return;
    writer_.Close();
    writer_.End();
  }

  error Scalar(fy_event* raw) {
    const fy_scalar_style style = fy_token_scalar_style(raw->scalar.value);
    if (style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) NoteQuoted(raw->scalar.value);
    if (!InFirst()) return nullptr;
    if (writer_.AtKey()) {
      if (const auto span = ScalarSpan(raw)) QVX_TRY(CheckKeyLength(span->first, span->second));
    }
    const std::string anchor = TokenText(raw->scalar.anchor);
    if (!anchor.empty()) collectionAnchors_.erase(anchor);
    writer_.Begin(StartLine(raw));
    const std::string tag = TokenText(raw->scalar.tag);
    writer_.Scalar(anchor, tag, style == FYSS_PLAIN, TokenText(raw->scalar.value));
    writer_.End();
    return nullptr;
  }

  error Alias(fy_event* raw) {
    if (!InFirst()) return nullptr;
    const std::string name = TokenText(raw->alias.anchor);
    if (writer_.AtKey() && collectionAnchors_.contains(name)) return ComplexKey(line());
    if (writer_.AtKey()) {
      // The reader's marks leave out the "*".
      const fy_mark* start = fy_event_start_mark(raw);
      const fy_mark* end = fy_event_end_mark(raw);
      if (start && end) {
        QVX_TRY(CheckKeyLength(start->input_pos - std::min<size_t>(1, start->input_pos), end->input_pos));
      }
    }
    writer_.Begin(StartLine(raw));
    writer_.Alias(name);
    writer_.End();
    return nullptr;
  }

  void NoteQuoted(fy_token* value) {
    const fy_mark* start = fy_token_start_mark(value);
    const fy_mark* end = fy_token_end_mark(value);
    if (quotedOnly_.empty() || !start || !end) return;
    for (auto it = std::lower_bound(quotedOnly_.begin(), quotedOnly_.end(), start->input_pos);
         it != quotedOnly_.end() && *it < end->input_pos; ++it) {
      quoted_[static_cast<size_t>(it - quotedOnly_.begin())] = true;
    }
  }

  std::string_view text_;
  std::vector<size_t> quotedOnly_;  // offsets, ascending
  std::vector<bool> quoted_;        // of each, whether a quoted scalar holds it
  size_t settled_ = 0;              // the end of the text the reader has delivered
  size_t gapFrom_ = 0;              // the end of the last node: what follows up to the next one is no node
  std::set<std::string, std::less<>> collectionAnchors_;
  PlainWriter writer_;
  int documents_ = 0;
  int depth_ = 0;
  int line_ = 0;
};

// The reader over `text`, its messages collected rather than printed.
struct Reader {
  std::unique_ptr<fy_diag, DiagFree> diag;
  std::unique_ptr<fy_parser, ParserFree> parser;
};

Result<Reader> StartReader(std::string_view text) {
  fy_diag_cfg diagCfg;
  fy_diag_cfg_default(&diagCfg);
  diagCfg.fp = nullptr;
  diagCfg.output_fn = Silent;
  diagCfg.colorize = false;
  Reader reader;
  reader.diag.reset(fy_diag_create(&diagCfg));
  if (!reader.diag) return New("yaml: cannot start the reader");
  fy_diag_set_collect_errors(reader.diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = reader.diag.get();
  reader.parser.reset(fy_parser_create(&cfg));
  if (!reader.parser || fy_parser_set_string(reader.parser.get(), text.data(), text.size()) != 0) {
    return New("yaml: cannot start the reader");
  }
  return reader;
}

// The error a stream ends in: a character outside quotes that the reader
// read past comes first, then the reader's own.
error StreamError(fy_diag* diag, const Conformer& conformer) {
  QVX_TRY(conformer.StrayCharacter(true));
  void* iter = nullptr;
  if (fy_diag_error* err = fy_diag_errors_iterate(diag, &iter)) {
    return New(Sprintf("yaml: line %d: %s", err->line, std::string(err->msg ? err->msg : "not well-formed")));
  }
  return New(Sprintf("yaml: line %d: the text is not well-formed YAML", conformer.line()));
}

}  // namespace

Result<std::string> ConformYaml(std::string_view text) {
  std::vector<size_t> quotedOnly;
  QVX_TRY(ScanCharacters(text, quotedOnly));
  QVX_TRY_ASSIGN(Reader reader, StartReader(text));
  Conformer conformer(text, std::move(quotedOnly));
  while (fy_event* raw = fy_parser_parse(reader.parser.get())) {
    const std::unique_ptr<fy_event, EventFree> event(raw, EventFree{reader.parser.get()});
    QVX_TRY(conformer.Take(raw));
  }
  if (fy_parser_get_stream_error(reader.parser.get())) return StreamError(reader.diag.get(), conformer);
  QVX_TRY(conformer.StrayCharacter(false));
  return conformer.Plain();
}

}  // namespace quorvex::support
