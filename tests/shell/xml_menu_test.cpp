/*
 * Builds menus from XML elements matched by name against a map that supplies each command's id,
 * flags and fallback text. The XML decides order, nesting and captions, while the map decides
 * which commands may appear at all.
 */
#include "shell/xml_menu.h"

#include <gtest/gtest.h>

namespace {

// Captions of a menu level, "-" for a separator, "name>" for a popup.
std::vector<std::string> Captions(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::kSeparator)
            out.push_back("-");
        else if (item.kind == MenuItem::Kind::kPopup)
            out.push_back(item.caption + ">");
        else
            out.push_back(item.caption);
    }
    return out;
}

// Covers each source of a caption in one menu, along with the elements that must be dropped.
TEST(XmlMenuTest, ItemsComeFromTheMapOnlyAndEachNameOnce) {
    CXmlDocument doc;
    ASSERT_TRUE(
        doc.LoadXml("<Varnowen><Menu>"
                    "<Open>&amp;Open&#9;(Ctrl+O)</Open>"
                    "<!-- a comment -->"
                    "<Unknown>Never shown</Unknown>"
                    "<SEPARATOR/>"
                    "<Empty></Empty>"
                    "<Fallback/>"
                    "<POPUP value=\"About Varnowen\"><About>&amp;About "
                    "Varnowen...</About><Open>again</Open></POPUP>"
                    "<Open>twice</Open>"
                    "</Menu></Varnowen>"));
    // Each entry holds fallback text, flags and command id. Open takes its caption from the XML,
    // Fallback from the map, and Empty, which has text in neither, shows its own element name.
    XmlMenuItemMap map{{"Open", {"", 0, 1}},
                       {"Empty", {"", kMenuGrayed, 2}},
                       {"Fallback", {"Default text", 0, 3}},
                       {"About", {"", 0, 4}}};
    MenuModel menu;
    ASSERT_TRUE(XmlMenu::LoadFromXml(menu, "//Varnowen[0]/Menu[0]/*", map, &doc));
    EXPECT_EQ(Captions(menu.items),
              (std::vector<std::string>{"&Open", "-", "Empty", "Default text", "About Halvern>"}));
    EXPECT_EQ(menu.items[0].shortcut, "(Ctrl+O)");
    EXPECT_EQ(menu.items[0].commandId, 1);
    EXPECT_EQ(menu.items[2].flags, kMenuGrayed);
    // Open was used up at the top: the popup shows only About.
    EXPECT_EQ(Captions(menu.items[4].items), std::vector<std::string>{"&About Halvern..."});
    EXPECT_EQ(menu.items[4].items[0].commandId, 4);
    // The caller's map is untouched; a second build shows everything again.
    MenuModel again;
    // Using up a name must happen on a private copy of the map, or this second build would come
    // out short.
    XmlMenu::LoadFromXml(again, "//Varnowen[0]/Menu[0]/*", map, &doc);
    EXPECT_EQ(again.items.size(), menu.items.size());
}

// Separates failure from an empty result: a null document, one never loaded and a malformed path
// return false.
TEST(XmlMenuTest, NoDocumentOrBadPathLeavesTheMenuAlone) {
    MenuModel menu;
    EXPECT_FALSE(XmlMenu::LoadFromXml(menu, "//Varnowen[0]/Menu[0]/*", {}, nullptr));
    CXmlDocument empty;
    EXPECT_FALSE(XmlMenu::LoadFromXml(menu, "//Varnowen[0]/Menu[0]/*", {}, &empty));
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<Varnowen/>"));
    EXPECT_FALSE(XmlMenu::LoadFromXml(menu, "//Varnowen[0]/Menu[x]", {}, &doc));
    // A valid path that matches nothing is a success that adds no items.
    EXPECT_TRUE(XmlMenu::LoadFromXml(menu, "//Varnowen[0]/Missing[0]/*", {}, &doc));
    EXPECT_TRUE(menu.items.empty());
}

}  // namespace
