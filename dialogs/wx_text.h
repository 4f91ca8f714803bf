#pragma once
// UTF-8 strings to and from wx, and a language text as a wxString.
#include <wx/string.h>

#include <string>

#include "core/language.h"

inline wxString ToWx(const std::string& text) {
    return wxString::FromUTF8(text.c_str());
}
// The option controls' own: the UTF-8 of a wx text.
std::string FromWx(const wxString& text);
inline wxString LangWx(TextKey key) {
    return ToWx(LanguageText(key));
}
