// The two text renderers of the report: a bordered table and a tree drawn as
// a list with line-drawing characters. Widths are display widths: escape
// sequences take no room and a UTF-8 character takes one column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/analysis/test_tree.h"

namespace quorvex::report {

// Columns the text takes on a terminal.
size_t DisplayWidth(std::string_view text);

// The text wrapped to `width` columns: at blanks where it can be, inside a
// word longer than the width where it must; its own line breaks are kept.
std::vector<std::string> WrapSoft(std::string_view text, size_t width);

struct Table {
  std::string title;                // centred over the whole table; may carry escape sequences
  std::vector<std::string> header;  // centred, shown in upper case
  std::vector<std::vector<std::string>> rows;
  // The widest a column may be (0: no limit); longer values are wrapped.
  std::vector<size_t> maxWidths;
};

// "+", "-" and "|" lines around every cell, one blank of padding each side;
// no line break after the last line.
std::string RenderTable(const Table& table);

// The tree as a list: the root by its full value, every other node by the
// last element of its path when `baseNames` is set; no line break after the
// last line.
std::string RenderTree(const analysis::Tree& tree, bool baseNames);

}  // namespace quorvex::report
