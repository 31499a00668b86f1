/*
 * Tests the digest helpers, the AES-256-CBC cipher and the random key and IV makers. Published
 * values anchor the results; the other cipher tests compare one cipher object with another under
 * the same key and IV. An AesCipher carries its CBC chain from call to call, so a test that needs
 * the chain at its start builds a new object or calls init. The last argument of encrypt and
 * decrypt turns padding on (1) or off (0).
 */
#include "foundation/OpenSSLv2.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

std::vector<uint8_t> sequence(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> v(n);
    // The cast wraps modulo 256. As 7 is odd, no value repeats within 256 bytes, so the 16-byte
    // blocks of a test text all differ and a swapped or repeated block shows up.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
    return v;
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt), first block.
const AesKey kNistKey = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                         0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                         0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const AesIv kNistIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

TEST(Sha256Base64, KnownDigests) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        // bytes are hashed as they are: a NUL inside counts, no terminator is added
        {std::string("a\0b", 3), nullptr},
    };
    for (const auto& c : cases) {
        std::string d = sha256Base64(c.in);
        // A digest has 32 bytes: 30 of them give 40 characters, and the last 2 give 3 more and one
        // "=", 44 in all.
        EXPECT_EQ(d.size(), 44u);
        EXPECT_EQ(d.back(), '=');
        // A row without an expected digest is checked for its shape only.
        if (c.out) {
            EXPECT_EQ(d, c.out);
        }
    }
    // If the input were cut at the NUL, both calls would hash "a" and agree.
    EXPECT_NE(sha256Base64(std::string("a\0b", 3)), sha256Base64("a"));
}

TEST(Digests, Sha1OfEmptyText) {
    Sha1Digest d = sha1Digest("");
    EXPECT_EQ(d[0], 0xda);
    EXPECT_EQ(d[19], 0x09);
}

TEST(AesCipher, MatchesNistVector) {
    AesCipher aes(kNistKey, kNistIv);
    auto plain = bytes({0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73,
                        0x93, 0x17, 0x2a});
    auto expected = bytes({0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba, 0x77, 0x9e, 0xab, 0xfb,
                           0x5f, 0x7b, 0xfb, 0xd6});
    EXPECT_EQ(aes.encrypt(plain, 0), expected);
    // The same object can decrypt from the IV although it has just encrypted, because each
    // direction has its own chain.
    EXPECT_EQ(aes.decrypt(expected, 0), plain);
}

// The secure-store channel encrypts frame by frame on one keyed cipher and relies
// on the CBC chain running on across calls, in each direction independently.
TEST(AesCipher, ChunkedEqualsWholeInBothDirections) {
    // Random values will do here: the one-call result is the reference, not a fixed vector.
    const AesKey key = randomKey256();
    const AesIv iv = randomIv128();
    const auto plain = sequence(64, 3);

    AesCipher whole(key, iv);
    const auto cipherWhole = whole.encrypt(plain, 0);
    ASSERT_EQ(cipherWhole.size(), 64u);

    AesCipher chunked(key, iv);
    // 32 bytes are two whole blocks, so the call can finish without padding and leave nothing
    // over.
    auto first = chunked.encrypt({plain.begin(), plain.begin() + 32}, 0);
    // Decrypting in between must not disturb the encryption chain.
    (void)chunked.decrypt(cipherWhole, 0);
    // The third block must be chained to the second ciphertext block. Had the chain gone back to
    // the IV, this part would differ from bytes 32 to 63 of cipherWhole.
    auto second = chunked.encrypt({plain.begin() + 32, plain.end()}, 0);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, cipherWhole);

    AesCipher reader(key, iv);
    auto p1 = reader.decrypt({cipherWhole.begin(), cipherWhole.begin() + 32}, 0);
    // The first block here needs the last ciphertext block of the previous call to decrypt
    // properly.
    auto p2 = reader.decrypt({cipherWhole.begin() + 32, cipherWhole.end()}, 0);
    p1.insert(p1.end(), p2.begin(), p2.end());
    EXPECT_EQ(p1, plain);
}

TEST(AesCipher, PaddingRoundTripAndPartialBlockWithoutPadding) {
    const auto plain = sequence(20);
    AesCipher a(kNistKey, kNistIv);
    auto c = a.encrypt(plain, 1);
    // Padding fills 20 bytes up to the next multiple of 16, adding 12.
    EXPECT_EQ(c.size(), 32u);
    AesCipher b(kNistKey, kNistIv);
    EXPECT_EQ(b.decrypt(c, 1), plain);

    AesCipher d(kNistKey, kNistIv);
    try {
        // 20 bytes are one block and 4 left over. The expected text shows that the error comes
        // from the final step, where the leftover is refused.
        d.encrypt(plain, 0);
        FAIL() << "20 bytes without padding must not encrypt";
    } catch (const OpenSSLException& e) {
        EXPECT_STREQ(e.what(), "EVP_EncryptFinal_ex failed");
    }
    AesCipher e(kNistKey, kNistIv);
    try {
        e.decrypt(plain, 0);
        FAIL() << "20 bytes without padding must not decrypt";
    } catch (const OpenSSLException& ex) {
        EXPECT_STREQ(ex.what(), "EVP_DecryptFinal_ex failed");
    }
}

TEST(AesCipher, PlaceHolderIsKeyedByMoveOrInit) {
    const auto plain = sequence(16);
    AesCipher keyed(kNistKey, kNistIv);
    const auto expected = keyed.encrypt(plain, 0);

    AesCipher holder;
    // A cipher built without a key throws when used.
    EXPECT_THROW(holder.encrypt(plain, 0), OpenSSLException);
    holder = AesCipher(kNistKey, kNistIv);
    EXPECT_EQ(holder.encrypt(plain, 0), expected);

    // Re-keying starts the chain afresh from the IV.
    holder.init(kNistKey, kNistIv);
    // The encryption above has moved the chain on, so the same output again proves that init went
    // back to the IV.
    EXPECT_EQ(holder.encrypt(plain, 0), expected);

    AesCipher moved(std::move(holder));
    // The move carries the key along, and the decrypting chain is still at the IV.
    EXPECT_EQ(moved.decrypt(expected, 0), plain);
    // A moved-from cipher reports the failure instead of crashing.
    EXPECT_THROW(holder.encrypt(plain, 0), OpenSSLException);  // NOLINT(bugprone-use-after-move)
    // Calling init does not bring a moved-from cipher back into use.
    EXPECT_THROW(holder.init(kNistKey, kNistIv), OpenSSLException);
}

TEST(RandomKeys, SizesAndIndependence) {
    std::set<AesKey> keys;
    std::set<AesIv> ivs;
    for (int i = 0; i < 8; ++i) {
        keys.insert(randomKey256());
        ivs.insert(randomIv128());
    }
    // A set drops duplicates, so any repeated key would leave fewer than 8.
    EXPECT_EQ(keys.size(), 8u);
    EXPECT_EQ(ivs.size(), 8u);
    EXPECT_EQ(randomKey256().size(), 32u);
    EXPECT_EQ(randomIv128().size(), 16u);
}
