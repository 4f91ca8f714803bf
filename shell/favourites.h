#pragma once
// The two favourites documents behind the navigator tree: the user's
// "my_fav.xml" and the one that comes with the language, both in the "fav"
// folder of the profile folder. Read only; reloaded at each navigator
// rebuild. A missing or malformed file gives no document and no error.
#include <memory>
#include <string>

#include "core/xml_document.h"

std::string FavouritesFolder();
std::string FavouritesFileFor(const std::string& code);
std::string UserFavouritesFile();
// The current language's file, else the default language's, else "".
std::string LanguageFavouritesFile();

class FavouriteDocuments {
public:
    // Replace the held document; nullptr when there is no file to be had.
    CXmlDocument* LoadUserFavourites();
    CXmlDocument* LoadLanguageFavourites();

    CXmlDocument* User() const { return m_user.get(); }
    CXmlDocument* Language() const { return m_language.get(); }

private:
    std::unique_ptr<CXmlDocument> m_user;
    std::unique_ptr<CXmlDocument> m_language;
};

// The one holder while the engine exists.
extern FavouriteDocuments* g_favourites;

// The three holders the shell makes with the engine and deletes with it.
void CreateShellHolders();
void DeleteShellHolders();
