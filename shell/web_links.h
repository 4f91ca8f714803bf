#pragma once
// The web links behind the links menu, the link commands and the navigator
// trees' link slots. Nothing fills the record: it is made empty with the
// engine, so no links menu appears and the link commands open nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/xml_menu.h"

struct WebLinkEntry {
    int32_t id = 0;
    std::string address;
    std::string title;
};

// One place in a navigator tree where a link can be shown; it counts only
// while it is set up.
struct WebLinkSlot {
    bool ready = false;
    std::string text;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::string address;
    std::string tip;
    std::string image;
    std::string extra;
};

inline constexpr int kWebLinkSlotsPerTree = 10;

class CWebLinks {
public:
    virtual ~CWebLinks() = default;

    // The address of link i when it has one; nullptr otherwise.
    const std::string* LinkAddress(int index) const;
    // The slot of a tree (0 or 1) under a point, when it is set up.
    const WebLinkSlot* HitTest(int tree, int32_t x, int32_t y) const;

    int32_t version = 0;
    std::unique_ptr<MenuModel> linksMenu;
    std::vector<WebLinkEntry> entries;
    std::string source;
    std::array<WebLinkSlot, 2 * kWebLinkSlotsPerTree> slots;
};

// The one record while the engine exists.
extern CWebLinks* g_webLinks;
