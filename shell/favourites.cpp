/*
 * Finds and loads the two favourites documents, and creates and deletes the shell's three global
 * holders. File names are built from a language code, and a path that is empty, absent or
 * unreadable ends as a null document in LoadIfThere.
 */
#include "shell/favourites.h"

#include "core/language.h"
#include "core/paths.h"
#include "shell/update_notice.h"
#include "shell/web_links.h"

FavouriteDocuments* g_favourites = nullptr;

namespace {

std::unique_ptr<CXmlDocument> LoadIfThere(const std::string& path) {
    if (path.empty() || !FileExists(path)) return nullptr;
    auto document = std::make_unique<CXmlDocument>();
    if (!document->Load(path)) return nullptr;
    return document;
}

}  // namespace

std::string FavouritesFolder() {
    return JoinPath(GetProgramDirectory(), "fav");
}

std::string FavouritesFileFor(const std::string& code) {
    return JoinPath(FavouritesFolder(), "fav_" + code + ".xml");
}

std::string UserFavouritesFile() {
    return JoinPath(FavouritesFolder(), "my_fav.xml");
}

// With the code "de" this tries fav_de.xml first. The empty result, when the default language has
// no file either, is what LoadIfThere turns into null.
std::string LanguageFavouritesFile() {
    if (g_language) {
        const std::string current = FavouritesFileFor(g_language->GetCode());
        if (FileExists(current)) return current;
    }
    const std::string fallback = FavouritesFileFor(GetDefaultLanguageCode());
    return FileExists(fallback) ? fallback : std::string();
}

CXmlDocument* FavouriteDocuments::LoadUserFavourites() {
    // The old document is freed even if the new load fails, so pointers from an earlier call are
    // dead from here on.
    m_user.reset();
    m_user = LoadIfThere(UserFavouritesFile());
    return m_user.get();
}

CXmlDocument* FavouriteDocuments::LoadLanguageFavourites() {
    m_language.reset();
    m_language = LoadIfThere(LanguageFavouritesFile());
    return m_language.get();
}

void CreateShellHolders() {
    // Deleting first keeps a second call from leaking the earlier holders.
    DeleteShellHolders();
    g_favourites = new FavouriteDocuments();
    g_webLinks = new CWebLinks();
    g_updateNotice = new CUpdateNotice();
}

void DeleteShellHolders() {
    delete g_favourites;
    g_favourites = nullptr;
    delete g_webLinks;
    g_webLinks = nullptr;
    delete g_updateNotice;
    g_updateNotice = nullptr;
}
