/*
 * Turns a password into a storable text and back, with the text's prefix deciding which store
 * reads it. Protect tries the keyring first and falls through to the key file when that is not
 * allowed or fails. Unprotect follows the prefix alone, so a text made under the key file still
 * opens when the keyring is in use. Both key file paths go through LoadOrCreateKey, and only
 * Protect lets it make a new key, since a fresh one could not open an existing text.
 */
#include "core/password_protector.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "platform/atomic_file.h"
#include "platform/random.h"

namespace {

// The stored text names its form.
constexpr char kSecretServicePrefix[] = "secret-service:";
constexpr char kFileKeyPrefix[] = "aes:";
// Enciphered with the password, so a wrong key or damaged text is told apart
// from a password (the cipher itself has no integrity check).
constexpr char kMagic[] = "HVPW";
constexpr size_t kKeyBytes = 32;
constexpr char kEntryName[] = "ProxyPassword";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

const SecretSchema* PasswordSchema() {
    // Static because callers get its address. The zeroed attributes after the two set here end the
    // list for libsecret.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.halvern.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

bool KeyringStore(const std::string& profileDir, const std::string& password) {
    GError* error = nullptr;
    // The profile and key attributes identify the entry, so KeyringLookup must pass the same pair.
    // The last nullptr ends the variable argument list.
    const gboolean ok = secret_password_store_sync(
        PasswordSchema(), SECRET_COLLECTION_DEFAULT, "Halvern proxy password", password.c_str(),
        nullptr, &error, "profile", profileDir.c_str(), "key", kEntryName, nullptr);
    if (error) g_error_free(error);
    return ok;
}

bool KeyringLookup(const std::string& profileDir, std::string& password) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "profile",
                                               profileDir.c_str(), "key", kEntryName, nullptr);
    if (error) g_error_free(error);
    if (!found) return false;
    // Copied first, because secret_password_free wipes and releases the buffer.
    password = found;
    secret_password_free(found);
    return true;
}

bool IsKeyText(const std::string& text) {
    std::string bytes;
    return text.size() == 2 * kKeyBytes && HexDecode(text, bytes);
}

}  // namespace

CPasswordProtector::CPasswordProtector(std::string profileDir, bool trySecretService)
    : m_profileDir(std::move(profileDir)), m_trySecretService(trySecretService) {}

bool CPasswordProtector::LoadOrCreateKey(bool create, std::string& key) const {
    const std::string path = JoinPath(m_profileDir, kKeyFileName);
    std::string text;
    if (ReadFileToString(path, text)) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!IsKeyText(text)) return false;  // never replace a key others may depend on
        // The key handed out is the hex text itself, 64 characters for 32 bytes, the same form a
        // newly made key has below.
        key = text;
        return true;
    }
    if (!create) return false;
    unsigned char bytes[kKeyBytes];
    if (!platform::SecureRandomBytes(bytes, sizeof bytes)) return false;
    const std::string fresh = HexEncode(bytes, sizeof bytes);
    // The file exists with mode 0600 before the key is in it; the atomic
    // write keeps those bits, so the key is never readable by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL lets one creator win. The loser reads the winner's key instead of replacing it, and
    // passing false keeps this from recursing again. A file that is still empty fails the key
    // test.
    if (fd < 0) return errno == EEXIST && LoadOrCreateKey(false, key);
    ::close(fd);
    if (!platform::WriteFileAtomic(path, fresh + "\n")) {
        // A file left without a key would fail IsKeyText on each later call and block the making
        // of a new one.
        DeleteFileSafe(path);
        return false;
    }
    key = fresh;
    return true;
}

bool CPasswordProtector::Protect(const std::string& password, std::string& text) {
    if (m_trySecretService && KeyringStore(m_profileDir, password)) {
        text = std::string(kSecretServicePrefix) + kEntryName;
        return true;
    }
    std::string key;
    if (!LoadOrCreateKey(true, key)) return false;
    std::string data = kMagic + password;
    ScrambleString(key, data);
    // Hex keeps the cipher's arbitrary bytes, NUL and line breaks included, out of the stored
    // text.
    text = kFileKeyPrefix + HexEncode(data);
    return true;
}

bool CPasswordProtector::Unprotect(const std::string& text, std::string& password) {
    if (StartsWith(text, kSecretServicePrefix)) {
        // sizeof counts the terminating NUL, so one is taken off to get the prefix length. The
        // password is written only on success, here and below.
        return m_trySecretService && text.substr(sizeof kSecretServicePrefix - 1) == kEntryName &&
               KeyringLookup(m_profileDir, password);
    }
    if (!StartsWith(text, kFileKeyPrefix)) return false;
    std::string data, key;
    if (!HexDecode(std::string_view(text).substr(sizeof kFileKeyPrefix - 1), data)) return false;
    if (!LoadOrCreateKey(false, key) || !DescrambleString(key, data)) return false;
    if (!StartsWith(data, kMagic)) return false;
    password = data.substr(sizeof kMagic - 1);
    return true;
}

std::shared_ptr<IPasswordProtector> CreatePasswordProtector(const std::string& profileDir) {
    // Without a session bus there is no secret service to reach; asking
    // would only wait for a time-out.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An address set in the environment is enough; otherwise a file named bus in the runtime
    // folder counts. Empty variables count as unset.
    const bool haveBus =
        (bus && *bus) || (runtime && *runtime && FileExists(JoinPath(runtime, "bus")));
    return std::make_shared<CPasswordProtector>(profileDir, haveBus);
}
