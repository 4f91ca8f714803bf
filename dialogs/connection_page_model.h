#pragma once
// The two classic pages of the Options sheet: Connection (global rates, the
// download-task limit, listening) and Proxy (type, server, credentials).
// Their values are loaded when the sheet opens; the window shows the texts
// and enabled states these models hold and hands back what the user types.
// No GUI header.
#include <cstdint>
#include <string>

class IOptionsEffects;

// The listening port is a number from 1 to 65535, the proxy port from 0.
// An empty string: the text is a valid port; else the message to show.
std::string CheckPortText(const std::string& text, int32_t min, int32_t& port);

class CConnectionPageModel {
public:
    CConnectionPageModel();

    int listeningChoice = 0;  // 0 listen, 1 do not listen
    std::string portText;
    // The three rate edits' texts (KB/s; 0 shows the no-limit word).
    std::string uploadText;
    std::string downloadText;
    std::string keepDownloadText;
    std::string taskLimitText;

    // The port edit gets a port from 7000 up to 7000 + 20767 (not included).
    void ChooseRandomPort(int random);
    // Empty when OK may go ahead; else the message, and nothing is written.
    std::string Validate() const;
    void Ok(IOptionsEffects& effects);
};

class CProxyPageModel {
public:
    enum Type { kNoProxy, kSocks4, kSocks4a, kSocks5, kHttp11, kTypeCount };
    // The combo's items; fixed words, not language texts.
    static const char* TypeName(int type);

    CProxyPageModel();
    ~CProxyPageModel();  // the password does not outlive the page
    CProxyPageModel(const CProxyPageModel&) = delete;
    CProxyPageModel& operator=(const CProxyPageModel&) = delete;

    int Type() const { return m_type; }
    void SelectType(int type);   // the combo's selection change
    void SetAuth(bool checked);  // the authentication box's click

    // What the fields show and whether they are enabled.
    std::string server;
    std::string portText;
    std::string username;
    std::string password;
    bool auth = false;
    bool httpOnly = false;
    bool serverEnabled = true;
    bool authEnabled = true;
    bool httpOnlyEnabled = true;
    bool credentialsEnabled = true;

    std::string Validate() const;
    void Ok();

private:
    void ApplyEnablingRules();
    void ApplyCredentialRules();

    int m_type = kNoProxy;
    // Kept while the fields are blanked, given back when they come back.
    std::string m_savedServer;
    std::string m_savedPort;
    std::string m_savedUsername;
    std::string m_savedPassword;
};
