/*
 * Generates RSA key pairs as DER strings and signs, verifies, encrypts and decrypts with keys
 * given in that form, through Crypto++. The sign, verify, encrypt and decrypt calls decode their
 * key afresh, so no key object is kept between calls. Public keys pass the size and exponent
 * checks of LoadPublicKey, while private keys only have to decode. Library exceptions are caught
 * inside each operation and become false, zero or an empty result, and output strings are replaced
 * only once the work has succeeded.
 */
#include "core/rsa_key_pair.h"

#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <optional>

#include "core/crypto_helpers.h"

namespace {

using CryptoPP::byte;

// Reinterprets the characters without copying them, so the pointer is good only while the viewed
// string lives unchanged.
const byte* Bytes(std::string_view s) {
    return reinterpret_cast<const byte*>(s.data());
}

using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer;
using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier;
using Encryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using Decryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;

// Public keys come from other peers' chat packets. Beside decoding, the key must have an
// accepted modulus size and a small odd exponent, which bounds the work of one operation.
std::optional<CryptoPP::RSA::PublicKey> LoadPublicKey(std::string_view der) {
    try {
        // The `true` pumps the whole string into the source at once; Load then parses it and
        // throws on malformed DER, which ends in nullopt below.
        CryptoPP::StringSource source(Bytes(der), der.size(), true);
        CryptoPP::RSA::PublicKey key;
        key.Load(source);
        const CryptoPP::Integer& n = key.GetModulus();
        const CryptoPP::Integer& e = key.GetPublicExponent();
        const unsigned bits = n.BitCount();
        // A product of two odd primes is odd, so an even modulus cannot be a real key.
        if (bits < kMinPeerRsaKeyBits || bits > kMaxPeerRsaKeyBits || n.IsEven())
            return std::nullopt;
        // An exponent of 1 would leave the message unchanged by the RSA operation, hence the lower
        // bound of 3; our own 17 passes.
        if (e.IsEven() || e < 3 || e.BitCount() > 64) return std::nullopt;
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<CryptoPP::RSA::PrivateKey> LoadPrivateKey(std::string_view der) {
    try {
        CryptoPP::StringSource source(Bytes(der), der.size(), true);
        CryptoPP::RSA::PrivateKey key;
        key.Load(source);
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

void Wipe(std::string& s) {
    // clear() alone only sets the length to zero and would leave the key bytes in the buffer, so
    // they are overwritten first.
    if (!s.empty()) CryptoPP::SecureWipeBuffer(reinterpret_cast<byte*>(s.data()), s.size());
    s.clear();
}

}  // namespace

void RsaKeyPair::Clear() {
    Wipe(privateKey);
    publicKey.clear();
}

bool RsaGenerateKeyPair(RsaKeyPair& pair, unsigned modulusBits) {
    pair.Clear();
    try {
        CryptoPP::RSA::PrivateKey key;
        key.Initialize(GetRandomPool(), modulusBits, kRsaPublicExponent);
        // Both halves are saved into a local pair, so an exception between them cannot leave the
        // caller with a private key and no public one.
        RsaKeyPair result;
        CryptoPP::StringSink privateSink(result.privateKey);
        key.Save(privateSink);
        CryptoPP::RSA::PublicKey publicKey(key);
        CryptoPP::StringSink publicSink(result.publicKey);
        publicKey.Save(publicSink);
        pair = std::move(result);
        return true;
    } catch (...) {
        pair.Clear();
        return false;
    }
}

std::future<RsaKeyPair> RsaGenerateKeyPairAsync(unsigned modulusBits) {
    try {
        // The explicit async policy forces a thread; a deferred task would run only inside the
        // caller's get() and block it there.
        return std::async(std::launch::async, [modulusBits] {
            RsaKeyPair pair;
            RsaGenerateKeyPair(pair, modulusBits);  // the worker thread draws from its own pool
            return pair;
        });
    } catch (...) {
        // No thread could be started: hand back an empty pair at once.
        std::promise<RsaKeyPair> failed;
        failed.set_value(RsaKeyPair{});
        return failed.get_future();
    }
}

std::string RsaSign(std::string_view privateKeyDer, std::string_view message) {
    auto key = LoadPrivateKey(privateKeyDer);
    if (!key) return {};
    try {
        Signer signer(*key);
        // Sized to the longest possible signature, then cut to the length SignMessage reports: 256
        // bytes for a 2048-bit key.
        std::string signature(signer.MaxSignatureLength(), '\0');
        size_t length = signer.SignMessage(GetRandomPool(), Bytes(message), message.size(),
                                           reinterpret_cast<byte*>(signature.data()));
        signature.resize(length);
        return signature;
    } catch (...) {
        return {};
    }
}

bool RsaVerify(std::string_view publicKeyDer, std::string_view message,
               std::string_view signature) {
    auto key = LoadPublicKey(publicKeyDer);
    if (!key) return false;
    try {
        Verifier verifier(*key);
        // A 512-bit key takes exactly 64 bytes here; another length is refused before any RSA
        // work.
        if (signature.size() != verifier.SignatureLength()) return false;
        return verifier.VerifyMessage(Bytes(message), message.size(), Bytes(signature),
                                      signature.size());
    } catch (...) {
        return false;
    }
}

size_t RsaMaxPlaintextLength(std::string_view publicKeyDer) {
    auto key = LoadPublicKey(publicKeyDer);
    if (!key) return 0;
    try {
        return Encryptor(*key).FixedMaxPlaintextLength();
    } catch (...) {
        return 0;
    }
}

bool RsaEncrypt(std::string_view publicKeyDer, std::string_view plain, std::string& out) {
    auto key = LoadPublicKey(publicKeyDer);
    if (!key) return false;
    try {
        Encryptor encryptor(*key);
        // Longer data is refused, not split: with a 2048-bit key 214 bytes pass and 215 do not.
        if (plain.size() > encryptor.FixedMaxPlaintextLength()) return false;
        std::string cipher(encryptor.FixedCiphertextLength(), '\0');
        encryptor.Encrypt(GetRandomPool(), Bytes(plain), plain.size(),
                          reinterpret_cast<byte*>(cipher.data()));
        // Swapped in after the last use of `plain`, so `out` may be the very string that `plain`
        // views.
        out.swap(cipher);
        return true;
    } catch (...) {
        return false;
    }
}

bool RsaDecrypt(std::string_view privateKeyDer, std::string_view cipher, std::string& out) {
    auto key = LoadPrivateKey(privateKeyDer);
    if (!key) return false;
    try {
        Decryptor decryptor(*key);
        if (cipher.size() != decryptor.FixedCiphertextLength()) return false;
        // The message length is known only after the padding is decoded, so the buffer takes the
        // longest possible message and is trimmed to messageLength afterwards.
        std::string plain(decryptor.FixedMaxPlaintextLength(), '\0');
        CryptoPP::DecodingResult result = decryptor.Decrypt(
            GetRandomPool(), Bytes(cipher), cipher.size(), reinterpret_cast<byte*>(plain.data()));
        if (!result.isValidCoding) return false;
        plain.resize(result.messageLength);
        out.swap(plain);
        return true;
    } catch (...) {
        return false;
    }
}
