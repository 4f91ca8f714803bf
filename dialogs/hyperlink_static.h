#pragma once
// A text that is a link: blue, purple once visited, red and underlined
// under the mouse, the hand cursor over it and its address as tooltip. The
// address and the text fill each other when one is empty; the control fits
// its text. A click opens the address in the user's browser; a failure says
// why in a message box.
#include <wx/stattext.h>

#include <functional>
#include <string>

class CHyperlinkStatic : public wxStaticText {
public:
    CHyperlinkStatic(wxWindow* parent, wxWindowID id, const wxString& text,
                     const std::string& address = {}, const wxPoint& pos = wxDefaultPosition,
                     long style = 0);

    void SetLinkAddress(const std::string& address);
    const std::string& GetLinkAddress() const { return m_address; }
    bool IsVisited() const { return m_visited; }

    // Opens the address as a click does (the opener is replaceable for tests).
    void OpenLink();
    void SetOpener(std::function<int(const std::string&)> opener) { m_opener = std::move(opener); }
    // The message a failed open shows.
    static std::string FailureText(int result);

    static const wxColour kLinkColour;
    static const wxColour kVisitedColour;
    static const wxColour kHoverColour;

private:
    void ApplyLook();
    void SizeToText();

    std::string m_address;
    bool m_hovering = false;
    bool m_visited = false;
    std::function<int(const std::string&)> m_opener;
};
