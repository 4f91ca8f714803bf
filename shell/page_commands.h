#pragma once
// The "app:" commands that the portal's pages give by navigating to
// "app:Navigate('address')" or "app:AddTask('info hash')", and the gate that
// lets them through only from the portal's own pages.
#include <cstdint>
#include <string>
#include <string_view>

enum class PageCommandKind : int32_t { None, Navigate, AddTask };

struct PageCommand {
    PageCommandKind kind = PageCommandKind::None;
    std::string argument;  // percent-decoded once (the browser reports it encoded)
};

// "app:" exactly, in lower case; not the program's own pages ("app:unset/").
bool IsPageCommandAddress(std::string_view address);
// None for anything but a well-formed command.
PageCommand ParsePageCommand(std::string_view address);
// 40 hexadecimal digits.
bool IsInfoHashText(std::string_view text);

// What a command does.
class IPageCommandTarget {
public:
    virtual ~IPageCommandTarget() = default;
    virtual void OpenAddress(const std::string& address) = 0;
    virtual bool DownloadInfoHash(const std::string& infoHash) = 0;
};

// Which page a browser view shows and where it is going, as far as the page
// commands care: they count only while the current page is of the portal's
// origin and no navigation to another origin is under way (a page that
// redirects elsewhere gives none).
class CPageCommandGate {
public:
    // A navigation (or a redirect) toward the address begins.
    void OnNavigationStarting(const std::string& address) {
        m_target = address;
        m_underWay = true;
    }
    // The page at the address is the current one.
    void OnPageLoaded(const std::string& address) {
        m_page = address;
        m_underWay = false;
        m_target.clear();
    }
    // The navigation was stopped before it left the page (its answer was
    // taken elsewhere): the page stays the current one.
    void OnNavigationWithdrawn() {
        m_underWay = false;
        m_target.clear();
    }
    void OnNavigationFailed() {
        m_page.clear();
        m_underWay = false;
        m_target.clear();
    }
    bool AllowsCommands() const;

private:
    std::string m_page;
    std::string m_target;
    bool m_underWay = false;
};

// Runs an "app:" address when the gate allows it; `navigateOnly` leaves
// AddTask out (the link popup). True when a command ran.
bool RunPageCommand(std::string_view address, const CPageCommandGate& gate,
                    IPageCommandTarget& target, bool navigateOnly = false);
