#pragma once
// List columns from a list definition of the layout document, and their
// widths, display order and the pane size written back into it. The window
// applies the column set to its list control (rows and old columns go).
#include <cstdint>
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
