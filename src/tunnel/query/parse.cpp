// The grammar, one function per rule, over the query's characters:
//
//   Query      <- Spacing Expr+ EOF
//   Expr       <- Primary Spacing ((And Primary) / (Or Primary))*
//   Primary    <- Comparison / '(' Comparison ')'
//   Comparison <- Identifier (Equal / NotEqual) Identifier Action0
//   And        <- [aA][nN][dD] Spacing Action1
//   Or         <- [oO][rR] Spacing Action2
//   Equal      <- '=' Spacing Action3
//   NotEqual   <- '!=' Spacing Action4
//   Identifier <- < [-0-9A-Z_a-z]+ > Spacing Action5
//   Spacing    <- [ \t\n\r]*
//   EOF        <- !.
//
// Each rule that matches records a token for itself after those of its parts
// (so the list is in post-order); a rule that fails takes back the tokens it
// recorded, but the furthest-reaching non-empty token seen stays for the
// error. The grammar matches only ASCII characters, so every token lies in
// an ASCII prefix of the text and byte offsets are character offsets.
#include "tunnel/query/query.h"

#include <array>

#include "support/format.h"

namespace quorvex::query {

namespace {

constexpr std::array<std::string_view, 19> kRuleNames = {
    "Unknown", "Query", "Expr",    "Primary", "Comparison", "And",     "Or",      "Equal",   "NotEqual", "Identifier",
    "Spacing", "EOF",   "Action0", "Action1", "Action2",    "Action3", "Action4", "PegText", "Action5",
};

class Matcher {
 public:
  explicit Matcher(std::string_view text) : text_(text) {}

  bool Query() {
    const uint32_t start = pos_;
    Spacing();
    if (!Expr()) return Fail(start, 0);
    for (;;) {
      const uint32_t at = pos_;
      const size_t mark = tokens_.size();
      if (!Expr()) {
        pos_ = at;
        tokens_.resize(mark);
        break;
      }
    }
    if (pos_ != text_.size()) return Fail(start, 0);
    Add(Rule::EOF_, pos_, pos_);
    Add(Rule::Query, start, pos_);
    return true;
  }

  const std::vector<Token>& tokens() const { return tokens_; }
  const Token& max() const { return max_; }

 private:
  bool Fail(uint32_t start, size_t mark) {
    pos_ = start;
    tokens_.resize(mark);
    return false;
  }

  void Add(Rule rule, uint32_t begin, uint32_t end) {
    tokens_.push_back(Token{rule, begin, end});
    if (begin != end && end > max_.end) max_ = Token{rule, begin, end};
  }

  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ >= text_.size(); }

  void Spacing() {
    const uint32_t start = pos_;
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
    Add(Rule::Spacing, start, pos_);
  }

  bool Expr() {
    const uint32_t start = pos_;
    const size_t mark = tokens_.size();
    if (!Primary()) return Fail(start, mark);
    Spacing();
    for (;;) {
      const uint32_t at = pos_;
      const size_t atMark = tokens_.size();
      if (And() && Primary()) continue;
      pos_ = at;
      tokens_.resize(atMark);
      if (Or() && Primary()) continue;
      pos_ = at;
      tokens_.resize(atMark);
      break;
    }
    Add(Rule::Expr, start, pos_);
    return true;
  }

  bool Primary() {
    const uint32_t start = pos_;
    const size_t mark = tokens_.size();
    if (Comparison()) {
      Add(Rule::Primary, start, pos_);
      return true;
    }
    if (Peek() == '(' && !AtEnd()) {
      ++pos_;
      if (Comparison() && Peek() == ')' && !AtEnd()) {
        ++pos_;
        Add(Rule::Primary, start, pos_);
        return true;
      }
    }
    return Fail(start, mark);
  }

  bool Comparison() {
    const uint32_t start = pos_;
    const size_t mark = tokens_.size();
    if (!Identifier()) return Fail(start, mark);
    if (!Equal() && !NotEqual()) return Fail(start, mark);
    if (!Identifier()) return Fail(start, mark);
    Add(Rule::Action0, pos_, pos_);
    Add(Rule::Comparison, start, pos_);
    return true;
  }

  // A keyword of letters in any mix of case, then spacing and its mark.
  bool Keyword(std::string_view lower, Rule mark, Rule rule) {
    const uint32_t start = pos_;
    const size_t tokenMark = tokens_.size();
    for (char want : lower) {
      if (AtEnd() || (text_[pos_] | 0x20) != want) return Fail(start, tokenMark);
      ++pos_;
    }
    Spacing();
    Add(mark, pos_, pos_);
    Add(rule, start, pos_);
    return true;
  }

  bool And() { return Keyword("and", Rule::Action1, Rule::And); }
  bool Or() { return Keyword("or", Rule::Action2, Rule::Or); }

  bool Operator(std::string_view symbol, Rule mark, Rule rule) {
    const uint32_t start = pos_;
    if (text_.substr(pos_, symbol.size()) != symbol) return false;
    pos_ += static_cast<uint32_t>(symbol.size());
    Spacing();
    Add(mark, pos_, pos_);
    Add(rule, start, pos_);
    return true;
  }

  bool Equal() { return Operator("=", Rule::Action3, Rule::Equal); }
  bool NotEqual() { return Operator("!=", Rule::Action4, Rule::NotEqual); }

  static bool IdentifierChar(char c) {
    return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }

  bool Identifier() {
    const uint32_t start = pos_;
    while (!AtEnd() && IdentifierChar(text_[pos_])) ++pos_;
    if (pos_ == start) return false;
    Add(Rule::PegText, start, pos_);
    Spacing();
    Add(Rule::Action5, pos_, pos_);
    Add(Rule::Identifier, start, pos_);
    return true;
  }

  std::string_view text_;
  uint32_t pos_ = 0;
  std::vector<Token> tokens_;
  Token max_;
};

// Line and column of the character at `pos`: lines from 1, columns from 1
// within the line, a line feed itself at column 0 of the line it starts. The
// end of the text counts as one more character.
std::pair<size_t, size_t> Translate(std::string_view text, size_t pos) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i <= pos; ++i) {
    if (i < text.size() && text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

std::string_view RuleName(Rule rule) {
  const auto i = static_cast<size_t>(rule);
  return i < kRuleNames.size() ? kRuleNames[i] : kRuleNames[0];
}

std::string ParseError::Error() const {
  const auto [beginLine, beginColumn] = Translate(text, max.begin);
  const auto [endLine, endColumn] = Translate(text, max.end);
  return support::Sprintf("\nparse error near %v (line %v symbol %v - line %v symbol %v):\n%v\n",
                          std::string(RuleName(max.rule)), beginLine, beginColumn, endLine, endColumn,
                          support::Quote(text.substr(max.begin, max.end - max.begin)));
}

// Turns the marks of the recognised tokens into the tree.
class TreeBuilder {
 public:
  static QueryTree Build(std::string_view text, const std::vector<Token>& tokens) {
    QueryTree tree;
    std::vector<Node>& nodes = tree.nodes_;
    // Links are indexes while the vector grows; pointers once it is whole.
    struct Links {
      int32_t next = -1;
      int32_t down = -1;
    };
    std::vector<Links> links;
    auto add = [&](std::string value, std::string op) {
      nodes.push_back(Node{std::move(value), std::move(op), nullptr, nullptr});
      links.emplace_back();
      return static_cast<int32_t>(nodes.size() - 1);
    };
    auto isGroup = [&](int32_t i) { return nodes[i].Value.empty() && nodes[i].Operator.empty(); };

    std::vector<int32_t> chain;  // the top chain
    std::string_view latest;
    for (const Token& t : tokens) {
      switch (t.rule) {
        case Rule::PegText: latest = text.substr(t.begin, t.end - t.begin); break;
        case Rule::Action5: chain.push_back(add(std::string(latest), "")); break;
        case Rule::Action1: chain.push_back(add("", "and")); break;
        case Rule::Action2: chain.push_back(add("", "or")); break;
        case Rule::Action3: chain.push_back(add("", "=")); break;
        case Rule::Action4: chain.push_back(add("", "!=")); break;
        case Rule::Action0: {
          // The grammar puts field, operator and value before every mark.
          const int32_t value = chain.back();
          chain.pop_back();
          const int32_t op = chain.back();
          chain.pop_back();
          const int32_t field = chain.back();
          chain.pop_back();
          const int32_t open = add("(", "");
          const int32_t close = add(")", "");
          links[open].next = field;
          links[field].next = op;
          links[op].next = value;
          links[value].next = close;
          const int32_t group = add("", "");
          links[group].down = open;
          // Comparisons side by side are read as joined by "and".
          if (!chain.empty() && isGroup(chain.back())) chain.push_back(add("", "and"));
          chain.push_back(group);
          break;
        }
        default: break;
      }
    }
    for (size_t i = 0; i + 1 < chain.size(); ++i) links[chain[i]].next = chain[i + 1];
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].Next = links[i].next < 0 ? nullptr : &nodes[links[i].next];
      nodes[i].Down = links[i].down < 0 ? nullptr : &nodes[links[i].down];
    }
    tree.Root = chain.empty() ? nullptr : &nodes[chain.front()];
    return tree;
  }
};

support::Result<QueryTree> Parse(std::string_view text) {
  Matcher matcher(text);
  if (!matcher.Query()) return ParseError{std::string(text), matcher.max()};
  return TreeBuilder::Build(text, matcher.tokens());
}

}  // namespace quorvex::query
