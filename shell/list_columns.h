#pragma once
// List columns from a list definition of the layout document, and their
// widths, display order and the pane size written back into it. The window
// applies the column set to its list control (rows and old columns go).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/xml_document.h"

enum class ColumnAlign { kLeft, kRight, kCenter };

struct ListColumn {
    std::string header;
    ColumnAlign align = ColumnAlign::kLeft;
    int32_t width = 0;
};

struct ListColumnSet {
    std::vector<ListColumn> columns;
    // Display order: column indices, left to right.
    std::vector<int> order;
};

inline constexpr int32_t kMinColumnWidth = 5;
// What a header takes beside its text: the header button's padding on both
// sides and its border.
inline constexpr int32_t kHeaderTextPadding = 20;

// A width that shows the whole header: `width`, or the header text's width
// plus the padding when that is more.
int32_t FitColumnWidth(int32_t width, int32_t headerTextWidth);
// Widens every column narrower than its header (text widths measured by the
// window's font). A width saved that way goes back into the document with
// the next save, so it grows once and then stays as the user leaves it.
void FitColumnsToHeaders(ListColumnSet& set,
                         const std::function<int32_t(const std::string&)>& headerTextWidth);

// Rebuilds the set from the definition at `path`: an empty or missing
// definition leaves no column. False (set untouched) without a document.
bool LoadListColumns(ListColumnSet& set, const CXmlDocument* document, const std::string& path);
// Writes the current widths, order and (when not 0) the pane size back.
// False without a document or without the definition.
bool SaveListColumns(const ListColumnSet& set, CXmlDocument* document, const std::string& path,
                     int32_t paneSize);

// The display order an `order` text gives n columns; empty when it gives
// none: the count must match and each index appear exactly once.
std::vector<int> ParseColumnOrder(const std::string& text, size_t columnCount);
