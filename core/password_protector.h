#pragma once
// Keeps the proxy password out of the settings file in the clear. The file
// holds a text that only this user, on this machine, can turn back into the
// password:
// - with a desktop secret service (libsecret) reachable, the password lives
//   in the user's keyring and the file names the entry;
// - otherwise the password is enciphered (AES) under a random per-user key
//   kept in a file of the profile folder with mode 0600, so a server without
//   a desktop session keeps its proxy login across restarts.
// Either form is read back whichever store is in use now.
#include <memory>
#include <string>

class IPasswordProtector {
public:
    virtual ~IPasswordProtector() = default;
    // The text to store in place of the password; false when it cannot be
    // protected, and then nothing may be stored.
    virtual bool Protect(const std::string& password, std::string& text) = 0;
    // The password from a text Protect made; false for any other text.
    virtual bool Unprotect(const std::string& text, std::string& password) = 0;
};

class CPasswordProtector final : public IPasswordProtector {
public:
    // profileDir holds the key file; trySecretService allows the keyring
    // (tests pass false to stay on the key file).
    CPasswordProtector(std::string profileDir, bool trySecretService);

    bool Protect(const std::string& password, std::string& text) override;
    bool Unprotect(const std::string& text, std::string& password) override;

    // The key file's name inside the profile folder.
    static constexpr const char kKeyFileName[] = "secret.key";

private:
    bool LoadOrCreateKey(bool create, std::string& key) const;

    std::string m_profileDir;
    bool m_trySecretService;
};

// The protector for the profile folder: the keyring when a session bus is
// there to reach one, else the key file.
std::shared_ptr<IPasswordProtector> CreatePasswordProtector(const std::string& profileDir);
