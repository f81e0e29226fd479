/*
 * Renders report text for terminals. DisplayWidth counts characters after dropping terminal
 * sequences, one column per UTF-8 character. WrapSoft cuts the text at line breaks and wraps each
 * paragraph greedily through WrapParagraph, cutting overlong words with SplitAt. RenderTable wraps
 * each cell to its column's limit, sizes each column from its upper-cased header and wrapped
 * lines, widens the last column for a wide title, then draws the borders. RenderTree draws nodes
 * recursively, passing down a growing prefix of line-drawing characters.
 */
#include "analyzer/report/render.h"

#include <algorithm>

#include "support/strings.h"

namespace quorvex::report {

// Counts the bytes whose top two bits are not 10, that is every byte except UTF-8 continuation
// bytes. For example "é" (0xC3 0xA9) counts as 1.
size_t DisplayWidth(std::string_view text) {
  const std::string shown = support::WithoutTerminalSequences(text);
  return static_cast<size_t>(
      std::count_if(shown.begin(), shown.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

namespace {

// The first `columns` characters of `word` and the rest.
std::pair<std::string, std::string> SplitAt(std::string_view word, size_t columns) {
  // Stops at the lead byte of character columns+1, so a multi-byte character is never split. For
  // example "abcdef" at 4 gives "abcd" and "ef".
  size_t taken = 0;
  size_t i = 0;
  while (i < word.size()) {
    if ((static_cast<unsigned char>(word[i]) & 0xc0) != 0x80) {
      if (taken == columns) break;
      ++taken;
    }
    ++i;
  }
  return {std::string(word.substr(0, i)), std::string(word.substr(i))};
}

// Words are split at single blanks; a run of blanks yields empty words, which are skipped. The
// final word sets `start` past the end to end the loop. For example, at width 5 "ab cd efghijkl"
// gives "ab cd", then "efghi", then "jkl".
void WrapParagraph(std::string_view paragraph, size_t width, std::vector<std::string>& out) {
  std::string line;
  size_t start = 0;
  bool any = false;
  while (start <= paragraph.size()) {
    size_t blank = paragraph.find(' ', start);
    std::string word(paragraph.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    start = blank == std::string_view::npos ? paragraph.size() + 1 : blank + 1;
    if (word.empty()) continue;
    any = true;
    // A word joins the current line only if it fits after one separating blank.
    if (!line.empty() && DisplayWidth(line) + 1 + DisplayWidth(word) <= width) {
      line += " " + word;
      continue;
    }
    if (!line.empty()) out.push_back(std::move(line));
    line.clear();
    // A word wider than the whole width is cut into width-sized pieces, and its remainder starts
    // the next line.
    while (DisplayWidth(word) > width) {
      auto [head, tail] = SplitAt(word, width);
      out.push_back(std::move(head));
      word = std::move(tail);
    }
    line = std::move(word);
  }
  // An empty or blank-only paragraph still yields one empty line, so it keeps its place in the
  // output.
  if (!line.empty() || !any) out.push_back(std::move(line));
}

std::string Pad(const std::string& text, size_t width, bool centre) {
  // Room is 0 when the text is already as wide as or wider than `width`. When centring, the odd
  // blank goes right: room 5 gives 2 on the left and 3 on the right.
  const size_t room = width > DisplayWidth(text) ? width - DisplayWidth(text) : 0;
  if (!centre) return text + std::string(room, ' ');
  const size_t left = room / 2;
  return std::string(left, ' ') + text + std::string(room - left, ' ');
}

}  // namespace

std::vector<std::string> WrapSoft(std::string_view text, size_t width) {
  std::vector<std::string> out;
  for (const std::string& paragraph : support::Split(text, '\n')) {
    // A width of 0 means no limit, so each paragraph is kept whole.
    if (width == 0) {
      out.emplace_back(paragraph);
    } else {
      WrapParagraph(paragraph, width, out);
    }
  }
  return out;
}

std::string RenderTable(const Table& table) {
  const size_t columns = table.header.size();
  // A column without an entry in maxWidths gets 0, which means it is not wrapped.
  auto limit = [&](size_t c) { return c < table.maxWidths.size() ? table.maxWidths[c] : 0; };

  // Every cell as its lines, wrapped to its column's limit.
  std::vector<std::vector<std::vector<std::string>>> cells;
  for (const auto& row : table.rows) {
    std::vector<std::vector<std::string>> lines;
    // Rows shorter than the header get empty cells; cells past the header's count are never shown.
    for (size_t c = 0; c < columns; ++c) lines.push_back(WrapSoft(c < row.size() ? row[c] : "", limit(c)));
    cells.push_back(std::move(lines));
  }
  std::vector<size_t> widths(columns, 0);
  for (size_t c = 0; c < columns; ++c) {
    // The header is measured upper-cased because that is how it is drawn.
    widths[c] = DisplayWidth(support::ToUpper(table.header[c]));
    for (const auto& row : cells) {
      for (const auto& line : row[c]) widths[c] = std::max(widths[c], DisplayWidth(line));
    }
  }
  // Each column takes its width, two blanks of padding and one border. The title bar's dashes must
  // match the separator's length less its two end "+" signs. Widths 4 and 5 give inner = 7 + 8 - 1
  // = 14, and the separator is 16 characters long.
  size_t inner = 0;
  for (size_t w : widths) inner += w + 3;
  inner -= 1;  // the borders' own columns less the outer two
  // A title wider than the columns widens the last one.
  if (!table.title.empty() && DisplayWidth(table.title) + 2 > inner) {
    // For example, a 20-column title with inner 14 adds 20 + 2 - 14 = 8 to the last column, making
    // inner 22 so the title fits with one blank on each side.
    widths.back() += DisplayWidth(table.title) + 2 - inner;
    inner = DisplayWidth(table.title) + 2;
  }

  std::string separator = "+";
  for (size_t w : widths) separator += std::string(w + 2, '-') + "+";
  std::string out;
  if (!table.title.empty()) {
    out += "+" + std::string(inner, '-') + "+\n";
    out += "| " + Pad(table.title, inner - 2, true) + " |\n";
  }
  out += separator + "\n|";
  for (size_t c = 0; c < columns; ++c) out += " " + Pad(support::ToUpper(table.header[c]), widths[c], true) + " |";
  out += "\n" + separator;
  for (const auto& row : cells) {
    // A row is as tall as its tallest wrapped cell; shorter cells are padded with blank lines.
    size_t height = 0;
    for (const auto& cell : row) height = std::max(height, cell.size());
    for (size_t l = 0; l < height; ++l) {
      out += "\n|";
      for (size_t c = 0; c < columns; ++c) {
        out += " " + Pad(l < row[c].size() ? row[c][l] : "", widths[c], false) + " |";
      }
    }
    out += "\n" + separator;
  }
  return out;
}

namespace {

std::string Shown(const analysis::Node& node, bool baseNames, bool isRoot) {
  // The root always shows its full value; other nodes show the text after the last "/" or "\".
  if (!baseNames || isRoot) return node.Value;
  size_t slash = node.Value.find_last_of("/\\");
  return slash == std::string::npos ? node.Value : node.Value.substr(slash + 1);
}

void RenderChildren(const analysis::Node& node, const std::string& prefix, bool baseNames, std::string& out) {
  const size_t n = node.GetChildCount();
  for (size_t i = 0; i < n; ++i) {
    const analysis::Node& child = *node.GetChild(i);
    const bool last = i + 1 == n;
    out += "\n" + prefix + (last ? "└─ " : "├─ ") + Shown(child, baseNames, false);
    // Below a child that is not last, the prefix carries "│" so the line continues down to its
    // later siblings; below the last child it carries blanks.
    RenderChildren(child, prefix + (last ? "   " : "│  "), baseNames, out);
  }
}

}  // namespace

std::string RenderTree(const analysis::Tree& tree, bool baseNames) {
  // Children start with three blanks, so their branch marks sit under the root's leading "──".
  std::string out = "── " + Shown(*tree.Root, baseNames, true);
  RenderChildren(*tree.Root, "   ", baseNames, out);
  return out;
}

}  // namespace quorvex::report
