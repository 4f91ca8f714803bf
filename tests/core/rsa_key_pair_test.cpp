// Key generation also runs on a worker thread of its own, beside the calling thread.
// ctest-labels: tsan
#include "core/rsa_key_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/crypto_helpers.h"

namespace {

// Key generation is the slow part: one key of each size for the whole file.
class RsaKeyPairTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The larger key is started first, so that it
    // is generated while this thread makes the small one; get() then waits for it. The tests only
    // read the two pairs, which is what lets them share the keys.
    static void SetUpTestSuite() {
        auto own = RsaGenerateKeyPairAsync(kOwnRsaKeyBits);
        ASSERT_TRUE(RsaGenerateKeyPair(small_, 512));
        own_ = own.get();
        ASSERT_FALSE(own_.IsEmpty());
    }
    static RsaKeyPair small_;  // the size older clients use
    static RsaKeyPair own_;
};
RsaKeyPair RsaKeyPairTest::small_;
RsaKeyPair RsaKeyPairTest::own_;

TEST_F(RsaKeyPairTest, KeysHaveTheExpectedSizesAndExponent) {
    struct Case {
        const RsaKeyPair& pair;
        // A signature is as long as the modulus: 512 / 8 = 64 bytes for the small key, 256 for the
        // own one. OAEP with SHA-1 uses up 2 * 20 + 2 = 42 bytes of that length, which leaves 64 -
        // 42 = 22 and 256 - 42 = 214 for the plaintext.
        size_t signatureLength, maxPlaintext;
    } cases[] = {{small_, 64, 22}, {own_, 256, 214}};
    for (const auto& c : cases) {
        // DER SubjectPublicKeyInfo ends with the exponent: INTEGER 17.
        EXPECT_EQ(c.pair.publicKey.substr(c.pair.publicKey.size() - 3),
                  std::string("\x02\x01\x11"));
        EXPECT_EQ(RsaSign(c.pair.privateKey, "m").size(), c.signatureLength);
        EXPECT_EQ(RsaMaxPlaintextLength(c.pair.publicKey), c.maxPlaintext);
    }
    // What a chat status packet carries for our own key: its public key and signature.
    EXPECT_LT(own_.publicKey.size(), 300u);
}

TEST_F(RsaKeyPairTest, SignaturesVerifyOnlyUnchanged) {
    const char raw[] = "digest, sender, receiver, seq\x00\x01";
    // The literal adds a closing zero byte that sizeof counts; the - 1 drops that one and keeps
    // the written \x00\x01.
    const std::string message(raw, sizeof raw - 1);  // zero bytes included
    for (const RsaKeyPair* pair : {&small_, &own_}) {
        const std::string signature = RsaSign(pair->privateKey, message);
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(RsaVerify(pair->publicKey, message, signature));

        std::string flipped = signature;
        flipped[flipped.size() / 2] ^= 0x01;
        EXPECT_FALSE(RsaVerify(pair->publicKey, message, flipped));
        std::string changed = message;
        changed[0] ^= 0x01;
        EXPECT_FALSE(RsaVerify(pair->publicKey, changed, signature));
        // A signature must have exactly the length of the modulus: one byte less fails, and so
        // does one zero byte more.
        EXPECT_FALSE(RsaVerify(pair->publicKey, message, signature.substr(1)));
        EXPECT_FALSE(RsaVerify(pair->publicKey, message, signature + '\0'));
    }
    // A genuine signature over the same message, but made with the other pair.
    EXPECT_FALSE(RsaVerify(small_.publicKey, message, RsaSign(own_.privateKey, message)));
}

TEST_F(RsaKeyPairTest, EncryptionRespectsTheOaepLimit) {
    std::string out;
    // One byte over the small key's limit of 22.
    EXPECT_FALSE(RsaEncrypt(small_.publicKey, std::string(23, 'k'), out));
    EXPECT_TRUE(out.empty());

    for (const RsaKeyPair* pair : {&small_, &own_}) {
        std::string key;
        RandomBytes(key, RsaMaxPlaintextLength(pair->publicKey));
        std::string cipher;
        ASSERT_TRUE(RsaEncrypt(pair->publicKey, key, cipher));
        // The ciphertext is one modulus long, whatever the length of the plaintext.
        EXPECT_EQ(cipher.size(), pair == &small_ ? 64u : 256u);

        std::string plain;
        ASSERT_TRUE(RsaDecrypt(pair->privateKey, cipher, plain));
        EXPECT_EQ(plain, key);

        std::string damaged = cipher;
        damaged[5] ^= 0x40;
        // A marker value, so that the check after both failed calls shows that a failed decryption
        // leaves the output as it was.
        plain = "untouched";
        EXPECT_FALSE(RsaDecrypt(pair->privateKey, damaged, plain));
        EXPECT_FALSE(RsaDecrypt(pair->privateKey, cipher.substr(1), plain));
        EXPECT_EQ(plain, "untouched");
    }
}

TEST_F(RsaKeyPairTest, BadKeysFailWithoutThrowing) {
    const std::string message = "m";
    const std::string signature = RsaSign(small_.privateKey, message);
    // Without its last 4 bytes the DER data is shorter than its own length fields say.
    std::string truncated = small_.publicKey.substr(0, small_.publicKey.size() - 4);
    // A key smaller than any client makes is refused for verification and encryption.
    RsaKeyPair tiny;
    ASSERT_TRUE(RsaGenerateKeyPair(tiny, 384));
    const std::string tinySignature = RsaSign(tiny.privateKey, message);
    // The small key can still sign, so the failures in the loop below come from the side that
    // takes the public key and not from an empty signature.
    EXPECT_FALSE(tinySignature.empty());

    for (const std::string& badPublic :
         {std::string(), std::string("garbage"), truncated, small_.privateKey, tiny.publicKey}) {
        std::string out = "untouched";
        EXPECT_FALSE(RsaVerify(badPublic, message, signature));
        // For the tiny key this is the matching signature, so only the size of the key can make it
        // fail.
        EXPECT_FALSE(RsaVerify(badPublic, message, tinySignature));
        EXPECT_EQ(RsaMaxPlaintextLength(badPublic), 0u);
        EXPECT_FALSE(RsaEncrypt(badPublic, "k", out));
        EXPECT_EQ(out, "untouched");
    }
    for (const std::string& badPrivate :
         {std::string(), std::string("garbage"), small_.publicKey}) {
        std::string out = "untouched";
        EXPECT_TRUE(RsaSign(badPrivate, message).empty());
        // 64 bytes is the right ciphertext length for a 512-bit key, so the key is what fails here
        // and not the length.
        EXPECT_FALSE(RsaDecrypt(badPrivate, std::string(64, 'c'), out));
        EXPECT_EQ(out, "untouched");
    }
}

TEST(RsaKeyPair, GenerationClearsTheOldPair) {
    RsaKeyPair pair{"old private", "old public"};
    // No key has 0 bits, so generation fails; the old texts must be gone all the same, or a caller
    // could go on with a stale pair.
    EXPECT_FALSE(RsaGenerateKeyPair(pair, 0));
    EXPECT_TRUE(pair.privateKey.empty());
    EXPECT_TRUE(pair.publicKey.empty());
    EXPECT_TRUE(pair.IsEmpty());
}

}  // namespace
