/*
 * Carries list columns between the layout document and a ListColumnSet. Loading reads the child
 * elements in document order and then takes the saved display order if ParseColumnOrder accepts
 * it. Saving matches widths to child elements by position, so set.columns must stay in document
 * order; a rearrangement belongs in set.order alone.
 */
#include "shell/list_columns.h"

#include <algorithm>

#include "core/string_utils.h"

namespace {

ColumnAlign AlignFrom(const std::string& text) {
    if (text == "right") return ColumnAlign::kRight;
    if (text == "center") return ColumnAlign::kCenter;
    return ColumnAlign::kLeft;
}

}  // namespace

// The loop takes the numbers that end in a comma, the step after it the last one: "2,0,1" for
// three columns gives 2 and 0, then 1. Empty pieces between commas are skipped.
std::vector<int> ParseColumnOrder(const std::string& text, size_t columnCount) {
    std::vector<int> numbers;
    std::string::size_type start = 0;
    for (std::string::size_type comma = text.find(',');
         comma != std::string::npos && numbers.size() < columnCount;
         comma = text.find(',', start)) {
        const std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        if (!piece.empty()) numbers.push_back(StringToInt(piece));
    }
    // Skipped when the loop already has enough numbers, so surplus ones are ignored: "1,0,5" for
    // two columns gives 1,0.
    if (numbers.size() < columnCount) {
        const std::string::size_type lastComma = text.rfind(',');
        numbers.push_back(
            StringToInt(lastComma == std::string::npos ? text : text.substr(lastComma + 1)));
    }
    if (numbers.size() != columnCount) return {};
    // An order that repeats or skips a column would hide one of them.
    std::vector<bool> seen(columnCount, false);
    // With the count already right, numbers in range and without a repeat must name every column
    // once.
    for (int n : numbers) {
        if (n < 0 || static_cast<size_t>(n) >= columnCount || seen[static_cast<size_t>(n)]) {
            return {};
        }
        seen[static_cast<size_t>(n)] = true;
    }
    return numbers;
}

// For a header text 50 wide, a width of 60 becomes 70 and a width of 100 stays.
int32_t FitColumnWidth(int32_t width, int32_t headerTextWidth) {
    return std::max(width, headerTextWidth + kHeaderTextPadding);
}

void FitColumnsToHeaders(ListColumnSet& set,
                         const std::function<int32_t(const std::string&)>& headerTextWidth) {
    for (ListColumn& column : set.columns) {
        if (column.header.empty()) continue;
        column.width = FitColumnWidth(column.width, headerTextWidth(column.header));
    }
}

bool LoadListColumns(ListColumnSet& set, const CXmlDocument* document, const std::string& path) {
    XmlNodeList children;
    if (!document || !document->SelectNodes(path + "/*", children)) return false;
    set.columns.clear();
    set.order.clear();
    for (const XmlNode& child : children) {
        ListColumn column;
        XmlGetText(child, column.header);
        std::string align;
        XmlGetAttribute(child, "align", align);
        column.align = AlignFrom(align);
        int32_t width = 0;
        XmlGetAttributeInt(child, "size", width);
        // A size of 5 or less, negative ones included, becomes 5, so the column keeps a visible
        // edge.
        column.width = width <= kMinColumnWidth ? kMinColumnWidth : width;
        // Document order is the display order until a valid saved one replaces it below.
        set.order.push_back(static_cast<int>(set.columns.size()));
        set.columns.push_back(std::move(column));
    }
    XmlNode definition;
    std::string orderText;
    if (document->SelectSingleNode(path, definition) &&
        XmlGetAttribute(definition, "order", orderText)) {
        std::vector<int> order = ParseColumnOrder(orderText, set.columns.size());
        // An empty result means the text was refused and the order built above stays, except with
        // no columns, where empty is the right order.
        if (!order.empty() || set.columns.empty()) set.order = std::move(order);
    }
    return true;
}

bool SaveListColumns(const ListColumnSet& set, CXmlDocument* document, const std::string& path,
                     int32_t paneSize) {
    XmlNode definition;
    if (!document || !document->SelectSingleNode(path, definition)) return false;
    if (paneSize != 0) XmlSetAttributeInt64(definition, "size", paneSize);
    std::string order;
    for (size_t i = 0; i < set.order.size(); ++i) {
        if (i) order += ",";
        order += std::to_string(set.order[i]);
    }
    XmlSetAttribute(definition, "order", order);
    const XmlNodeList children = XmlElementChildren(definition);
    // Stops at the shorter of the two lists, so child elements beyond the set keep their size.
    for (size_t i = 0; i < children.size() && i < set.columns.size(); ++i) {
        XmlSetAttributeInt64(children[i], "size", set.columns[i].width);
    }
    return true;
}
