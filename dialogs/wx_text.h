#pragma once
// UTF-8 strings to and from wx, and a language text as a wxString.
#include <wx/string.h>

#include <string>

#include "core/language.h"

inline wxString ToWx(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}
// The UTF-8 of a wx text.
std::string FromWx(const wxString& text);
inline wxString LangWx(TextKey key) {
    return ToWx(LanguageText(key));
}
