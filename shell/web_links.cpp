/*
 * Looks up a link's address by index and a link slot by tree and point. Both give nullptr for no
 * match, otherwise a pointer into the record's own data.
 */
#include "shell/web_links.h"

CWebLinks* g_webLinks = nullptr;

const std::string* CWebLinks::LinkAddress(int index) const {
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    const std::string& address = entries[static_cast<size_t>(index)].address;
    return address.empty() ? nullptr : &address;
}

const WebLinkSlot* CWebLinks::HitTest(int tree, int32_t x, int32_t y) const {
    if (tree < 0 || tree > 1) return nullptr;
    for (int i = 0; i < kWebLinkSlotsPerTree; ++i) {
        // The trees' slots lie one after the other: tree 1 with i = 3 is slot 13.
        const WebLinkSlot& slot = slots[static_cast<size_t>(tree * kWebLinkSlotsPerTree + i)];
        if (slot.ready && x >= slot.left && x < slot.right && y >= slot.top && y < slot.bottom) {
            return &slot;
        }
    }
    return nullptr;
}
