// The tokenizer and recursive-descent parser of filter expressions.
#include <charconv>

#include "support/filter_expr_node.h"
#include "support/encoding.h"
#include "support/format.h"

namespace quorvex::support {

namespace {

// Deeper nesting of "not" and parentheses than this is refused, so that a
// hostile expression cannot exhaust the stack.
constexpr int kMaxDepth = 100;

// The lexer always ends the list with one End token; keywords such as "and", "in" and "empty" are
// Word tokens, told apart only by the parser.
enum class Tok { End, Word, Text, Number, LParen, RParen, LBracket, RBracket, Comma, Equal, NotEqual };

struct Token {
  Tok kind = Tok::End;
  // Zero-based offset of the token's first character; PositionError turns it 1-based.
  size_t pos = 0;
  std::string text;  // a word, a text's decoded value or a number's literal
};

bool WordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// "." lets "a.b.c" lex as one word that Selector splits. "-" and "$" may appear inside a word but
// cannot start one, so "-5" lexes as a number.
bool WordPart(char c) {
  return WordStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '$';
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Turns the 0-based offset into the reported 1-based position: offset 0 is "position 1".
error PositionError(size_t pos, const std::string& what) {
  return Errorf("invalid filter expression at position %d: %s", static_cast<int64_t>(pos + 1), what);
}

// Worked example: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = C3 and 0x80|(0xE9&0x3F) =
// A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Tokenizes the whole text up front. The End token carries the text's length as its position, so
  // an error at the end points just past the last character.
  Result<std::vector<Token>> All() {
    std::vector<Token> out;
    while (true) {
      while (pos_ < text_.size() &&
             (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
        ++pos_;
      }
      Token tok;
      tok.pos = pos_;
      if (pos_ >= text_.size()) {
        out.push_back(std::move(tok));
        return out;
      }
      const char c = text_[pos_];
      if (c == '(' || c == ')' || c == '[' || c == ']' || c == ',') {
        tok.kind = c == '('   ? Tok::LParen
                   : c == ')' ? Tok::RParen
                   : c == '[' ? Tok::LBracket
                   : c == ']' ? Tok::RBracket
                              : Tok::Comma;
        ++pos_;
      } else if ((c == '=' || c == '!') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') {
        tok.kind = c == '=' ? Tok::Equal : Tok::NotEqual;
        pos_ += 2;
      } else if (c == '"') {
        tok.kind = Tok::Text;
        QVX_TRY_ASSIGN(tok.text, QuotedText());
      } else if (c == '-' || Digit(c)) {
        tok.kind = Tok::Number;
        QVX_TRY_ASSIGN(tok.text, NumberLiteral());
      } else if (WordStart(c)) {
        tok.kind = Tok::Word;
        const size_t start = pos_;
        while (pos_ < text_.size() && WordPart(text_[pos_])) ++pos_;
        tok.text = std::string(text_.substr(start, pos_ - start));
      } else {
        return PositionError(pos_, Sprintf("unexpected character %q", std::string(1, c)));
      }
      out.push_back(std::move(tok));
    }
  }

 private:
  // Accepts an optional minus, digits, an optional fraction and an optional signed exponent:
  // "-1.5e+3" is accepted, while "1.", "1e" and ".5" are not numbers.
  Result<std::string> NumberLiteral() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !Digit(text_[pos_])) return PositionError(start, "malformed number");
    while (pos_ < text_.size() && Digit(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (pos_ >= text_.size() || !Digit(text_[pos_])) return PositionError(start, "malformed number");
      while (pos_ < text_.size() && Digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !Digit(text_[pos_])) return PositionError(start, "malformed number");
      while (pos_ < text_.size() && Digit(text_[pos_])) ++pos_;
    }
    // A number glued to a word character is refused: "12ab" and "1.2.3" (whose second "." is a
    // word character) both fail.
    if (pos_ < text_.size() && WordPart(text_[pos_])) return PositionError(start, "malformed number");
    return std::string(text_.substr(start, pos_ - start));
  }

  // The end check rejects runs with fewer than four hex digits, such as "12g4"; from_chars in base
  // 16 accepts digits of either case.
  Result<uint32_t> Hex4(size_t at) {
    if (at + 4 > text_.size()) return PositionError(at, "malformed \\u escape");
    uint32_t cp = 0;
    auto [end, ec] = std::from_chars(text_.data() + at, text_.data() + at + 4, cp, 16);
    if (ec != std::errc() || end != text_.data() + at + 4) return PositionError(at, "malformed \\u escape");
    return cp;
  }

  Result<std::string> QuotedText() {
    // Keeps the opening quote's offset so that "text not closed" points at the quote, not at the
    // end.
    const size_t start = pos_++;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return PositionError(start, "text not closed");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return PositionError(start, "text not closed");
      const char e = text_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          QVX_TRY_ASSIGN(uint32_t cp, Hex4(pos_));
          pos_ += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
            QVX_TRY_ASSIGN(uint32_t low, Hex4(pos_ + 2));
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              pos_ += 6;
            }
          }
          // A surrogate left unpaired becomes U+FFFD, so the decoded text never holds surrogate
          // code points.
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
          AppendUtf8(out, cp);
          break;
        }
        // pos_ has already moved past the two characters, so pos_ - 2 points at the backslash.
        default: return PositionError(pos_ - 2, Sprintf("unknown escape %q", "\\" + std::string(1, e)));
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

using Node = FilterExpr::Node;

// Renders a token for error messages: words and texts quoted, punctuation in quotes, End as plain
// words.
std::string Describe(const Token& tok) {
  switch (tok.kind) {
    case Tok::End: return "end of expression";
    case Tok::Text: return Sprintf("text %q", tok.text);
    case Tok::Number: return "number " + tok.text;
    case Tok::Word: return Sprintf("%q", tok.text);
    case Tok::LParen: return "\"(\"";
    case Tok::RParen: return "\")\"";
    case Tok::LBracket: return "\"[\"";
    case Tok::RBracket: return "\"]\"";
    case Tok::Comma: return "\",\"";
    case Tok::Equal: return "\"==\"";
    case Tok::NotEqual: return "\"!=\"";
  }
  return "";
}

// Words that cannot name a key: where a key is expected they would read as
// the start or the joint of an expression. The operator words may name keys.
bool IsKeyword(const std::string& word) {
  return word == "and" || word == "or" || word == "not";
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<std::unique_ptr<Node>> Whole() {
    QVX_TRY_ASSIGN(auto root, Or(0));
    // Tokens left after a complete expression are refused, for example "a == 1 b == 2", where
    // "and" or "or" is missing.
    if (Peek().kind != Tok::End) return Unexpected("\"and\", \"or\" or the end");
    return root;
  }

 private:
  const Token& Peek() const { return tokens_[at_]; }
  bool PeekWord(std::string_view word) const { return Peek().kind == Tok::Word && Peek().text == word; }
  // Never moves past the final End token, so Peek stays valid after the input runs out; tokens_ is
  // never empty because the lexer always adds End.
  const Token& Next() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }

  error Unexpected(const std::string& expected) const {
    return PositionError(Peek().pos, Sprintf("unexpected %s, expected %s", Describe(Peek()), expected));
  }

  // Builds one flat node per run of the same word: "a or b or c" is one Or with three children. A
  // single operand is returned bare, so Or and And always have two or more children. Or's operands
  // are And chains, which gives "and" the higher precedence.
  Result<std::unique_ptr<Node>> Chain(Node::Kind kind, std::string_view word, int depth) {
    QVX_TRY_ASSIGN(auto first, kind == Node::Kind::Or ? And(depth) : Unary(depth));
    if (!PeekWord(word)) return first;
    auto chain = std::make_unique<Node>();
    chain->kind = kind;
    chain->children.push_back(std::move(first));
    while (PeekWord(word)) {
      Next();
      QVX_TRY_ASSIGN(auto next, kind == Node::Kind::Or ? And(depth) : Unary(depth));
      chain->children.push_back(std::move(next));
    }
    return chain;
  }

  Result<std::unique_ptr<Node>> Or(int depth) { return Chain(Node::Kind::Or, "or", depth); }
  Result<std::unique_ptr<Node>> And(int depth) { return Chain(Node::Kind::And, "and", depth); }

  Result<std::unique_ptr<Node>> Unary(int depth) {
    // Depth grows only through "not" and parentheses, so 100 nested "(" fail. A long flat "and"
    // chain loops inside Chain and does not deepen.
    if (depth >= kMaxDepth) return PositionError(Peek().pos, "expression nested too deeply");
    if (PeekWord("not")) {
      Next();
      QVX_TRY_ASSIGN(auto inner, Unary(depth + 1));
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::Not;
      node->children.push_back(std::move(inner));
      return node;
    }
    if (Peek().kind == Tok::LParen) {
      Next();
      QVX_TRY_ASSIGN(auto inner, Or(depth + 1));
      // Parentheses add no node; the inner expression is returned as it is.
      if (Peek().kind != Tok::RParen) return Unexpected("\")\"");
      Next();
      return inner;
    }
    return Test();
  }

  Result<std::vector<std::string>> Selector() {
    const Token& tok = Peek();
    if (tok.kind != Tok::Word || IsKeyword(tok.text)) return Unexpected("a key");
    std::vector<std::string> path;
    size_t start = 0;
    while (true) {
      // Splits the word at each "."; "a..b" or "a." leaves an empty part and is refused as a
      // malformed key.
      const size_t dot = tok.text.find('.', start);
      std::string part = tok.text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (part.empty()) return PositionError(tok.pos, Sprintf("malformed key %q", tok.text));
      path.push_back(std::move(part));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    Next();
    return path;
  }

  Result<FilterLiteral> Value() {
    const Token& tok = Peek();
    FilterLiteral lit;
    if (tok.kind == Tok::Text) {
      lit.text = tok.text;
    } else if (tok.kind == Tok::Number) {
      lit.number = true;
      lit.text = tok.text;
      // Only a literal with no ".", "e" or "E" counts as an integer: "10" does, "1e1" does not.
      // This decides whether NumbersEqual may compare long literals by their text.
      lit.integer = tok.text.find_first_of(".eE") == std::string::npos;
      lit.value = NumberValue(tok.text);
    } else {
      return Unexpected("a text or a number");
    }
    Next();
    return lit;
  }

  error List(Node& node) {
    if (Peek().kind != Tok::LBracket) return Unexpected("\"[\"");
    Next();
    // An empty list is allowed: "in []" never passes and "not in []" always does.
    if (Peek().kind == Tok::RBracket) {
      Next();
      return nullptr;
    }
    while (true) {
      QVX_TRY_ASSIGN(auto lit, Value());
      node.values.push_back(std::move(lit));
      if (Peek().kind == Tok::RBracket) {
        Next();
        return nullptr;
      }
      if (Peek().kind != Tok::Comma) return Unexpected("\",\" or \"]\"");
      Next();
    }
  }

  error Pattern(Node& node) {
    const Token& tok = Peek();
    if (tok.kind != Tok::Text) return Unexpected("a text");
    RE2::Options options;
    // Keeps RE2 from logging a bad pattern; the error goes into the returned message instead.
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(tok.text, options);
    if (!re->ok()) return PositionError(tok.pos, Sprintf("invalid regular expression %q: %s", tok.text, re->error()));
    node.pattern = std::move(re);
    Next();
    return nullptr;
  }

  Result<std::unique_ptr<Node>> Test() {
    auto node = std::make_unique<Node>();
    QVX_TRY_ASSIGN(node->path, Selector());
    const Token& op = Peek();
    if (op.kind == Tok::Equal || op.kind == Tok::NotEqual) {
      node->op = Node::Op::Equal;
      node->negated = op.kind == Tok::NotEqual;
      Next();
      QVX_TRY_ASSIGN(auto lit, Value());
      node->values.push_back(std::move(lit));
      return node;
    }
    // "not" after a selector may only precede "in", "contains" or "matches"; "a not == 1" is
    // refused here.
    if (PeekWord("not")) {
      node->negated = true;
      Next();
      if (!PeekWord("in") && !PeekWord("contains") && !PeekWord("matches")) {
        return Unexpected("\"in\", \"contains\" or \"matches\"");
      }
    }
    if (PeekWord("in")) {
      Next();
      node->op = Node::Op::In;
      QVX_TRY(List(*node));
    } else if (PeekWord("contains")) {
      Next();
      node->op = Node::Op::Contains;
      QVX_TRY_ASSIGN(auto lit, Value());
      node->values.push_back(std::move(lit));
    } else if (PeekWord("matches")) {
      Next();
      node->op = Node::Op::Matches;
      QVX_TRY(Pattern(*node));
    } else if (PeekWord("is")) {
      Next();
      node->op = Node::Op::NotEmpty;
      // "is empty" is the negation of "is not empty".
      node->negated = true;
      if (PeekWord("not")) {
        Next();
        node->negated = false;
      }
      if (!PeekWord("empty")) return Unexpected("\"empty\"");
      Next();
    } else {
      return Unexpected("\"==\", \"!=\", \"in\", \"not in\", \"contains\", \"is\" or \"matches\"");
    }
    return node;
  }

  std::vector<Token> tokens_;
  size_t at_ = 0;
};

}  // namespace

// Lexing finishes before parsing starts, so a lexing error anywhere in the text is reported ahead
// of a syntax error earlier in it.
Result<FilterExpr> FilterExpr::Parse(std::string_view text) {
  QVX_TRY_ASSIGN(auto tokens, Lexer(text).All());
  QVX_TRY_ASSIGN(auto root, Parser(std::move(tokens)).Whole());
  return FilterExpr(std::move(root));
}

std::string QuoteFilterText(std::string_view text) {
  std::string out;
  AppendJsonString(out, text, {.shortFormsForBackspaceAndFormFeed = false, .escapeDelete = true});
  return out;
}

}  // namespace quorvex::support
