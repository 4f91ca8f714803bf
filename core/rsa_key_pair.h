// The client's RSA key pair and the RSA operations of the chat: PKCS #1 v1.5 signatures with
// SHA-1 and RSA-OAEP (SHA-1) encryption. Keys travel as DER: public keys as X.509
// SubjectPublicKeyInfo, private keys as PKCS #8 PrivateKeyInfo.
#pragma once

#include <cstddef>
#include <future>
#include <string>
#include <string_view>

struct RsaKeyPair {
    std::string privateKey;  // DER, PKCS #8
    std::string publicKey;   // DER, X.509 SubjectPublicKeyInfo

    bool IsEmpty() const { return privateKey.empty() || publicKey.empty(); }
    void Clear();  // wipes the private key's bytes before releasing them
};

inline constexpr unsigned kRsaPublicExponent = 17;
// The client's own modulus. 512 bits can be factored with ordinary means today; a 2048-bit
// public key (292 bytes of DER) and its 256-byte signature fit the chat packet fields (16-bit
// lengths) and the 10240-byte chat message.
inline constexpr unsigned kOwnRsaKeyBits = 2048;
// Peers' keys are accepted from 512 bits (older clients) up to 8192 bits: beyond that one
// verification of a hostile key would stall the engine thread.
inline constexpr unsigned kMinPeerRsaKeyBits = 512;
inline constexpr unsigned kMaxPeerRsaKeyBits = 8192;

// Generates a key pair with public exponent 17 on the calling thread (the old contents are
// cleared first). False when the library refuses the size; the pair stays empty then.
bool RsaGenerateKeyPair(RsaKeyPair& pair, unsigned modulusBits);

// The same on a thread of its own, for callers that must not block (2048 bits can take a
// noticeable fraction of a second). The result is an empty pair on failure. Destroying the
// future waits for the generation to end.
std::future<RsaKeyPair> RsaGenerateKeyPairAsync(unsigned modulusBits);

// PKCS #1 v1.5 signature with SHA-1 of the message: as many bytes as the modulus. Empty when
// the private key does not decode.
std::string RsaSign(std::string_view privateKeyDer, std::string_view message);

// True only when the key decodes and is of an accepted size, the signature has exactly the
// key's signature length and it verifies.
bool RsaVerify(std::string_view publicKeyDer, std::string_view message, std::string_view signature);

// Longest message RSA-OAEP (SHA-1) encrypts under the key: modulus bytes - 42 (22 for 512
// bits, 214 for 2048). 0 when the key does not decode or is of a refused size.
size_t RsaMaxPlaintextLength(std::string_view publicKeyDer);

// RSA-OAEP (SHA-1) encryption. False for a bad key or a message longer than
// RsaMaxPlaintextLength; else true with out = the ciphertext (modulus bytes).
bool RsaEncrypt(std::string_view publicKeyDer, std::string_view plain, std::string& out);

// True with out = the message when the ciphertext has the key's length and valid OAEP
// coding; false otherwise, out untouched.
bool RsaDecrypt(std::string_view privateKeyDer, std::string_view cipher, std::string& out);
