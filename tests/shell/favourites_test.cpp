/*
 * Checks how the language's and the user's favourites are loaded, and that the global shell
 * holders are created and deleted together. The fixture sets up a temporary home and an English
 * locale, and the tests write small XML files before asking for a document. A load gives null when
 * it has no usable file.
 */
#include "shell/favourites.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/language.h"
#include "shell/update_notice.h"
#include "shell/web_links.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

class FavouritesTest : public ::testing::Test {
protected:
    FavouritesTest() {
        m_env.Set("HALVERN_HOME", m_dir.Path().c_str());
        m_env.Set("LC_ALL", "en_US.UTF-8");
        std::filesystem::create_directories(FavouritesFolder());
    }
    ~FavouritesTest() override {
        // A test may have pointed g_language at its own local object, which is already destroyed
        // when this runs.
        g_language = nullptr;
        ResetLanguageTablesForTest();
    }
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next load; an existing file is replaced.
    void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string Doc(const char* display) {
        return std::string("<Varnowen><Favourite><Site display=\"") + display +
               "\" type=\"url\"/></Favourite></Varnowen>";
    }

    testsupport::CTempDir m_dir{"halvern-fav"};
    testsupport::CEnvGuard m_env;
};

TEST_F(FavouritesTest, LanguageFileFallsBackToTheDefaultLanguage) {
    CLanguage language;  // no document loaded: the code is not English
    g_language = &language;
    FavouriteDocuments favourites;
    EXPECT_EQ(favourites.LoadLanguageFavourites(), nullptr);  // neither file: no error
    EXPECT_EQ(favourites.LoadUserFavourites(), nullptr);

    Write(FavouritesFileFor("en_us"), Doc("English"));
    CXmlDocument* doc = favourites.LoadLanguageFavourites();
    ASSERT_NE(doc, nullptr);
    XmlNode site;
    // Positions count from 0 here, unlike standard XPath, where the first element is [1].
    ASSERT_TRUE(doc->SelectSingleNode("//Varnowen[0]/Favourite[0]/*", site));
    std::string display;
    XmlGetAttribute(site, "display", display);
    EXPECT_EQ(display, "English");
    EXPECT_EQ(LanguageFavouritesFile(), FavouritesFileFor("en_us"));
}

TEST_F(FavouritesTest, MalformedUserFileGivesNoDocumentButTheLanguageOneStillLoads) {
    Write(UserFavouritesFile(), "<Varnowen><Favourite>");
    Write(FavouritesFileFor("en_us"), Doc("English"));
    FavouriteDocuments favourites;
    Write(UserFavouritesFile(), Doc("Mine"));
    // A good document is loaded first, so that the failing load below has one to drop.
    ASSERT_NE(favourites.LoadUserFavourites(), nullptr);
    Write(UserFavouritesFile(), "<Varnowen><Favourite>");
    EXPECT_EQ(favourites.LoadUserFavourites(), nullptr);  // the old one is gone too
    EXPECT_EQ(favourites.User(), nullptr);
    EXPECT_NE(favourites.LoadLanguageFavourites(), nullptr);
}

TEST_F(FavouritesTest, HoldersComeAndGoTogetherAndStartEmpty) {
    CreateShellHolders();
    // These checks stop the test on null, because the holders are dereferenced below.
    ASSERT_NE(g_favourites, nullptr);
    ASSERT_NE(g_webLinks, nullptr);
    ASSERT_NE(g_updateNotice, nullptr);
    EXPECT_EQ(g_webLinks->linksMenu, nullptr);
    EXPECT_EQ(g_webLinks->LinkAddress(0), nullptr);
    EXPECT_EQ(g_webLinks->HitTest(0, 1, 1), nullptr);
    EXPECT_TRUE(g_updateNotice->text.empty());
    DeleteShellHolders();
    EXPECT_EQ(g_favourites, nullptr);
    EXPECT_EQ(g_webLinks, nullptr);
    EXPECT_EQ(g_updateNotice, nullptr);
}

}  // namespace
