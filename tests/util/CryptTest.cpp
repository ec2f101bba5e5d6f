/*
 * Exercises Crypt's AES, XOR, MD5 and script-wrapping functions through known answers, round trips
 * and expected error texts. Most tests run on a fixture that swaps the static script key and
 * marker for fixed values, because both are state shared by the whole process. The encrypting
 * script functions put the marker in front of the transformed bytes, and the decrypting ones look
 * for it to choose between undoing the transformation and handing the buffer back. Several tests
 * compare data pointers across a move to prove that an untouched script is passed through without
 * a copy.
 */
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "util/Crypt.h"

namespace Vesk {
namespace {

using Bytes = Crypt::Bytes;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Reads two digits per byte. The loop condition stops before an unpaired last digit, so "abc"
// gives the single byte 0xAB and an empty text gives no bytes.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Builds the bytes 0, 1, ... n-1, so n = 16 gives 00 to 0F. They are pushed one by one because the
// first is a zero byte, at which a key built from a C string would end.
std::string KeyOfBytes(size_t n) {
    std::string k;
    for (size_t i = 0; i < n; ++i) k.push_back(static_cast<char>(i));
    return k;
}

// Both keys are exactly 16 characters long, a legal AES key length. The XOR tests also index this
// one with i % 16, so its length must not change.
constexpr char kKey[] = "K3y-0f-16-chars!";
constexpr char kOtherKey[] = "another-16-chars";
// Nine characters, a length the tests below write out as the number 9 in sizes and offsets. The
// text must also stay equal to the default that the last test expects in LuaHeadName.
constexpr char kMarker[] = "_kelgame_";

// Sets the script key and the marker for one test and restores both afterwards.
class CryptTest : public ::testing::Test {
protected:
    // The old values have to be read before the two assignments below overwrite them.
    void SetUp() override {
        m_SavedKey = Crypt::GetABPassWord();
        m_SavedHead = Crypt::LuaHeadName;
        Crypt::SetABPassWord(kKey);
        Crypt::LuaHeadName = kMarker;
    }
    // GoogleTest runs this after a failed assertion too, so a test may clear the key or change the
    // marker without putting it back itself.
    void TearDown() override {
        Crypt::SetABPassWord(m_SavedKey);
        Crypt::LuaHeadName = m_SavedHead;
    }

private:
    std::string m_SavedKey, m_SavedHead;
};

// FIPS-197 appendix C: the keys 00 01 02 ... are ASCII (control characters), so they pass through
// the text key unchanged. With PKCS#7 a full block of input gains a second, padding-only block.
TEST_F(CryptTest, AesMatchesFips197KnownAnswers) {
    struct Case {
        size_t keyLength;
        const char* cipherHex;
    };
    const Case cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                          {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                          {32, "8ea2b7ca516745bfeafc49904b496089"}};
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLength);
        std::string key = KeyOfBytes(c.keyLength);
        Bytes cipher = Crypt::AESEncrypt(plain, key);
        // A fatal check, because the slices at offset 16 below need all 32 bytes to exist.
        ASSERT_EQ(cipher.size(), 32u);
        // Only the first block is compared: the published answers cover one block without padding.
        EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 16), FromHex(c.cipherHex));
        // The second block is the encryption of a block of sixteen 0x10 padding bytes.
        Bytes padBlock = Crypt::AESEncrypt(Bytes(16, 0x10), key);
        // The two blocks can only match because each block is encrypted independently of the one
        // before it. With chaining, the second block would also depend on the first.
        EXPECT_EQ(Bytes(cipher.begin() + 16, cipher.end()), Bytes(padBlock.begin(), padBlock.begin() + 16));
        EXPECT_EQ(Crypt::AESDecrypt(cipher, key), plain);
    }
}

TEST_F(CryptTest, AesPadsEveryLengthToTheNextBlockAndBack) {
    // The lengths sit on and beside block boundaries, where a padding error would show, plus two
    // long inputs.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u, 65537u}) {
        SCOPED_TRACE(n);
        Bytes plain(n);
        // Multiplying by the odd number 7 runs through all 256 byte values before repeating, so
        // neighbouring blocks differ and a swapped or repeated block would be noticed.
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
        for (const std::string& key : {KeyOfBytes(16), std::string(24, 'x'), std::string(32, 'y')}) {
            Bytes cipher = Crypt::AESEncrypt(plain, key);
            // Padding adds 1 to 16 bytes: 15 bytes become 16, 16 become 32, and an empty input
            // still gives one block of 16.
            EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16);
            EXPECT_EQ(Crypt::AESDecrypt(cipher, key), plain);
        }
    }
}

// The conversion yields one question mark per character, not per byte. The key in the last check
// is 17 bytes of UTF-8 but 16 characters, so it has a legal length only after conversion. Its
// literal is split in two because the hex escape would otherwise swallow the digits that follow.
TEST_F(CryptTest, AesTextOverloadEncodesAsciiWithQuestionMarks) {
    struct Case {
        const char* text;
        const char* ascii;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"h\xC3\xA9llo", "h?llo"},           // two-byte character
        {"\xE4\xB8\x96\xE7\x95\x8C", "??"},  // two three-byte characters
        {"a\xF0\x9F\x98\x80z", "a?z"},       // four-byte character
        {"x\xFFy\xC3", "x?y?"},              // stray and truncated bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ascii);
        EXPECT_EQ(Crypt::ToAscii(c.text), c.ascii);
        // The explicit string_view selects the text overload, whose result must equal that of the
        // byte overload fed with the ready ASCII form.
        EXPECT_EQ(Crypt::AESEncrypt(std::string_view(c.text), kKey), Crypt::AESEncrypt(B(c.ascii), kKey));
    }
    // A non-ASCII key is read the same way.
    EXPECT_EQ(Crypt::AESEncrypt(B("x"),
                                "\xC3\xA9"
                                "123456789012345"),
              Crypt::AESEncrypt(B("x"), "?123456789012345"));
}

TEST_F(CryptTest, AesErrorsAreRaisedWithClearMessages) {
    const Bytes block(16, 1);
    // The text is exactly 16 bytes, so the ciphertext has 32 and its last block holds nothing but
    // padding. Changing the last byte below therefore garbles that padding block.
    const Bytes good = Crypt::AESEncrypt(B("some secret text"), kKey);
    Bytes flipped = good;
    flipped.back() ^= 0x5A;
    struct Case {
        const char* name;
        // The lambdas capture the buffers above by reference, so they may only be called while
        // this test is running.
        std::function<void()> call;
        const char* message;
    };
    // A garbled last block ends in valid padding by chance about once in 256 tries. The two "bad
    // padding" cases thus depend on these exact keys and texts; check them again after changing
    // either.
    const Case cases[] = {
        {"encrypt with empty key", [&] { Crypt::AESEncrypt(block, ""); }, "16, 24 or 32"},
        {"encrypt with 15-byte key", [&] { Crypt::AESEncrypt(block, std::string(15, 'k')); }, "got 15"},
        {"encrypt with 17-byte key", [&] { Crypt::AESEncrypt(block, std::string(17, 'k')); }, "got 17"},
        {"decrypt with 33-byte key", [&] { Crypt::AESDecrypt(good, std::string(33, 'k')); }, "got 33"},
        {"decrypt nothing", [&] { Crypt::AESDecrypt(Bytes{}, kKey); }, "empty"},
        {"decrypt 15 bytes", [&] { Crypt::AESDecrypt(Bytes(15), kKey); }, "not a multiple of 16"},
        {"decrypt 33 bytes", [&] { Crypt::AESDecrypt(Bytes(33), kKey); }, "not a multiple of 16"},
        {"decrypt with the wrong key", [&] { Crypt::AESDecrypt(good, kOtherKey); }, "bad padding"},
        {"decrypt a corrupted last block", [&] { Crypt::AESDecrypt(flipped, kKey); }, "bad padding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand instead of with EXPECT_THROW, since the message has to be inspected as
        // well. An exception of another type escapes and GoogleTest reports it as a failure.
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const CryptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A failure leaves the per-thread contexts usable.
    EXPECT_EQ(S(Crypt::AESDecrypt(good, kKey)), "some secret text");
}

TEST_F(CryptTest, AesSwitchingKeysAndDirectionsKeepsResultsRight) {
    const Bytes plain = B("switching keys must never reuse a stale key schedule");
    // The first key is followed by another of the same length, then returns after a 32-byte and
    // after a 24-byte key. Both a new key of equal length and a change of length must therefore
    // replace whatever schedule a context holds.
    const std::string keys[] = {kKey, kOtherKey, std::string(32, 'z'), kKey, std::string(24, 'q'), kKey};
    std::vector<Bytes> ciphers;
    for (const auto& k : keys) ciphers.push_back(Crypt::AESEncrypt(plain, k));
    EXPECT_EQ(ciphers[0], ciphers[3]);
    EXPECT_NE(ciphers[0], ciphers[1]);
    for (size_t i = 0; i < ciphers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Crypt::AESDecrypt(ciphers[i], keys[i]), plain);
        // Interleave an encryption so the decrypt context sees alternating work.
        EXPECT_EQ(Crypt::AESEncrypt(plain, keys[i]), ciphers[i]);
    }
}

TEST_F(CryptTest, AesWorksOnManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector does not grow, so no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable changes while the threads are running.
        threads.emplace_back([t, &failures] {
            std::string key(16, static_cast<char>('a' + t));
            Bytes plain(1000 + static_cast<size_t>(t), static_cast<uint8_t>(t));
            for (int i = 0; i < 200; ++i)
                if (Crypt::AESDecrypt(Crypt::AESEncrypt(plain, key), key) != plain) ++failures[static_cast<size_t>(t)];
        });
    }
    // Joining must come before the counters are read: it makes the threads' writes visible here
    // and keeps the captured reference valid.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// RFC 1321 appendix A.5, in upper case.
TEST_F(CryptTest, EnMD5MatchesRfc1321AndHashesUtf8) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {"\xC3\xA9", "66DDCD97CFDEABB2F6FB8A999B4BC76F"},  // UTF-8, not '?'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Crypt::EnMD5(c.text), c.digest);
    }
}

TEST_F(CryptTest, DecryptsReturnTheSameBufferWithoutAMarker) {
    // Near misses: a marker cut short, a bare one, one in the wrong case, and some that start at
    // the second byte. Only a buffer that begins with the exact marker and is longer than it
    // counts as encrypted.
    const std::string inputs[] = {"",      "x",           "print('plain script')", "_kelgame",
                                  kMarker, "__kelgame_x", "_KELGAME_print(1)",     "x_kelgame_y"};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in);
        for (auto decrypt : {&Crypt::DecryptLuaScripts, &Crypt::DecryptLuaScripts2}) {
            Bytes buf = B(in);
            // Taken before the move; finding the same address in the result shows that the storage
            // was handed through. For the empty input this address may be null and proves little.
            const uint8_t* data = buf.data();
            Bytes out = decrypt(std::move(buf));
            EXPECT_EQ(out.data(), data);
            EXPECT_EQ(S(out), in);
        }
    }
}

TEST_F(CryptTest, EncryptingAMarkedBufferDoesNotNest) {
    Bytes once = Crypt::EncryptLuaScripts(B("print(1)"));
    const uint8_t* data = once.data();
    Bytes twice = Crypt::EncryptLuaScripts(std::move(once));
    EXPECT_EQ(twice.data(), data);
    // One decryption is enough to get the text back, so the second call added no layer.
    EXPECT_EQ(S(Crypt::DecryptLuaScripts(twice)), "print(1)");

    Bytes plain = B("print(2)");
    // This variant XORs its argument in place, so it needs a named buffer, and plain no longer
    // holds the script afterwards.
    Bytes x1 = Crypt::EncryptLuaScripts2(plain);
    Bytes marked = x1;
    Bytes x2 = Crypt::EncryptLuaScripts2(marked);
    EXPECT_EQ(x2, x1);
    EXPECT_EQ(marked, x1) << "a marked buffer is left alone";
}

TEST_F(CryptTest, AesScriptFormatIsMarkerThenCiphertext) {
    for (std::string plain :
         {std::string(), std::string("a"), std::string(16, 's'), std::string("-- \xE4\xB8\x96\n")}) {
        SCOPED_TRACE(plain.size());
        Bytes enc = Crypt::EncryptLuaScripts(B(plain));
        Bytes expected = B(kMarker);
        Bytes cipher = Crypt::AESEncrypt(B(plain), kKey);
        expected.insert(expected.end(), cipher.begin(), cipher.end());
        EXPECT_EQ(enc, expected);
        // Nine marker bytes plus the padded blocks: a 16-byte script gives 9 + 32 = 41.
        EXPECT_EQ(enc.size(), 9 + (plain.size() / 16 + 1) * 16);
        EXPECT_EQ(S(Crypt::DecryptLuaScripts(enc)), plain);
    }
    EXPECT_EQ(Crypt::EncryptLuaScripts(Bytes{}).size(), 25u);
    // A bare marker is not "already encrypted" (it is not longer than the marker), so it is encrypted.
    Bytes bare = Crypt::EncryptLuaScripts(B(kMarker));
    // The nine marker bytes are encrypted as ordinary text into one block: 9 + 16 = 25.
    EXPECT_EQ(bare.size(), 25u);
    EXPECT_EQ(S(Crypt::DecryptLuaScripts(bare)), kMarker);
}

TEST_F(CryptTest, LargeScriptsRoundTrip) {
    // The shift binds tighter than the OR, giving 1048576 + 7 = 1048583 bytes, which is not a
    // multiple of 16.
    Bytes plain(1 << 20 | 7);
    // Mixing in the higher bits makes successive runs of 256 bytes differ: index 0 gives 0, index
    // 256 gives 1.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i ^ (i >> 8));
    Bytes enc = Crypt::EncryptLuaScripts(plain);
    EXPECT_EQ(Crypt::DecryptLuaScripts(enc), plain);
    // A copy is needed because the XOR variant changes its argument, while plain must stay intact
    // for the comparison.
    Bytes copy = plain;
    EXPECT_EQ(Crypt::DecryptLuaScripts2(Crypt::EncryptLuaScripts2(copy)), plain);
}

TEST_F(CryptTest, ScriptDecryptionFailuresRaise) {
    // Encrypted while the fixture's key is still set; the loop below replaces the key for each
    // case.
    Bytes enc = Crypt::EncryptLuaScripts(B("print('x')"));
    struct Case {
        const char* name;
        Bytes input;
        std::string key;
        const char* message;
    };
    // The ten-character script fills one block, so cutting one byte leaves 15 bytes of ciphertext
    // behind the marker.
    Bytes truncated(enc.begin(), enc.end() - 1);
    const Case cases[] = {
        {"wrong key", enc, kOtherKey, "bad padding"},
        {"ciphertext cut short", truncated, kKey, "not a multiple of 16"},
        {"marker plus junk", B(std::string(kMarker) + "junk"), kKey, "not a multiple of 16"},
        {"no key configured", enc, "", "no script key configured"},
        {"key of the wrong length", enc, "short", "got 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Crypt::SetABPassWord(c.key);
        try {
            Crypt::DecryptLuaScripts(c.input);
            ADD_FAILURE() << "no error";
        } catch (const CryptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(CryptTest, WithoutAKeyPlainScriptsStillPass) {
    Crypt::SetABPassWord("");
    Bytes plain = B("print('no key needed')");
    const uint8_t* data = plain.data();
    // The marker is looked for before the key is needed, so an unmarked script comes back in its
    // own storage even with no key set.
    EXPECT_EQ(Crypt::DecryptLuaScripts(std::move(plain)).data(), data);
    EXPECT_THROW(Crypt::EncryptLuaScripts(B("x")), CryptError);
    Bytes x = B("x");
    EXPECT_THROW(Crypt::EncryptLuaScripts2(x), CryptError);
    EXPECT_EQ(x, B("x")) << "a failed XOR leaves the buffer alone";
    // With the marker and at least one byte behind it, the key is required and its absence raises.
    EXPECT_THROW(Crypt::DecryptLuaScripts2(B(std::string(kMarker) + "x")), CryptError);
}

TEST_F(CryptTest, XorScriptFormatLeavesTheCallersBufferXored) {
    for (size_t n : {1u, 15u, 16u, 17u, 40u}) {
        SCOPED_TRACE(n);
        Bytes plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>('a' + i % 26);
        // The call below alters buf, so plain is kept as the reference.
        Bytes buf = plain;
        Bytes enc = Crypt::EncryptLuaScripts2(buf);
        ASSERT_EQ(enc.size(), n + 9);
        EXPECT_EQ(S(Bytes(enc.begin(), enc.begin() + 9)), kMarker);
        for (size_t i = 0; i < n; ++i) {
            // The key starts over after 16 bytes. At i = 16 the plain byte 'q' (0x71) meets the
            // key's first byte (0x4B) and gives 0x3A.
            EXPECT_EQ(enc[9 + i], plain[i] ^ static_cast<uint8_t>(kKey[i % 16])) << i;
            EXPECT_EQ(buf[i], enc[9 + i]) << "caller's buffer is XORed in place";
        }
        EXPECT_EQ(Crypt::DecryptLuaScripts2(enc), plain);
    }
    // An empty script becomes the bare marker, which "decrypts" to itself.
    Bytes empty;
    Bytes bare = Crypt::EncryptLuaScripts2(empty);
    EXPECT_EQ(S(bare), kMarker);
    const uint8_t* data = bare.data();
    EXPECT_EQ(Crypt::DecryptLuaScripts2(std::move(bare)).data(), data);
}

TEST_F(CryptTest, TextEncrypt2IsItsOwnInverseAndWrapsTheKey) {
    // XOR with zero yields the key itself, so the buffer shows the key stream directly: two full
    // passes and one byte of a third.
    Bytes data(33, 0);
    Bytes& same = Crypt::TextEncrypt2(data, kKey);
    EXPECT_EQ(&same, &data);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], static_cast<uint8_t>(kKey[i % 16])) << i;
    EXPECT_EQ(data[16], static_cast<uint8_t>(kKey[0]));
    // Applying the same key again cancels the first pass and brings the zeros back.
    Crypt::TextDecrypt2(data, kKey);
    EXPECT_EQ(data, Bytes(33, 0));

    Bytes three = B("abc");
    Crypt::TextEncrypt2(three, "k");
    EXPECT_EQ(three, (Bytes{'a' ^ 'k', 'b' ^ 'k', 'c' ^ 'k'}));

    Bytes nothing;
    // With no data there is nothing to XOR, so an empty key is accepted here; one byte of data is
    // enough to make it an error.
    EXPECT_NO_THROW(Crypt::TextEncrypt2(nothing, ""));
    Bytes some = B("x");
    try {
        Crypt::TextEncrypt2(some, "");
        ADD_FAILURE() << "no error";
    } catch (const CryptError& e) {
        EXPECT_NE(std::string(e.what()).find("XOR key is empty"), std::string::npos);
    }
}

TEST_F(CryptTest, StringVariantsRoundTripAsciiText) {
    const std::string texts[] = {"hello", "print('x')\n", std::string(40, '~'), "\x01\x7F"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        std::string enc = Crypt::EncryptLuaScriptsStr(t);
        EXPECT_EQ(enc.size(), t.size() + 9);
        EXPECT_EQ(enc.substr(0, 9), kMarker);
        // Text and key bytes are both below 0x80, so their XOR keeps the top bit clear and the
        // result is still ASCII.
        for (char c : enc) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
        EXPECT_EQ(Crypt::DecryptLuaScriptsStr(enc), t);
    }
    // These variants go through ASCII, so the two-byte character is lost: five bytes go in and
    // four come back.
    EXPECT_EQ(Crypt::DecryptLuaScriptsStr(Crypt::EncryptLuaScriptsStr("caf\xC3\xA9")), "caf?");
    EXPECT_EQ(Crypt::DecryptLuaScriptsStr("not encrypted"), "not encrypted");
}

TEST_F(CryptTest, MarkerIsTakenFromLuaHeadName) {
    Crypt::LuaHeadName = "#!";
    Bytes enc = Crypt::EncryptLuaScripts(B("print(1)"));
    // Two marker bytes, then the eight characters of the script padded to one block.
    EXPECT_EQ(enc.size(), 2u + 16u);
    EXPECT_EQ(S(Bytes(enc.begin(), enc.begin() + 2)), "#!");
    EXPECT_EQ(S(Crypt::DecryptLuaScripts(enc)), "print(1)");
    EXPECT_FALSE(Crypt::HasLuaHead(B(std::string(kMarker) + "x")));
}

TEST(CryptKeys, KeyPropertiesAreIndependent) {
    // This test runs without the fixture, so it saves and restores both keys itself. The checks in
    // between are non-fatal, which lets the restoring calls run even when one fails.
    std::string ab = Crypt::GetABPassWord(), net = Crypt::GetNetMsgPassWord();
    Crypt::SetABPassWord("ab-key-for-tests");
    Crypt::SetNetMsgPassWord("net-key-for-test");
    EXPECT_EQ(Crypt::GetABPassWord(), "ab-key-for-tests");
    EXPECT_EQ(Crypt::GetNetMsgPassWord(), "net-key-for-test");
    Crypt::SetABPassWord(ab);
    Crypt::SetNetMsgPassWord(net);
    // Expects the default marker, which holds after the other tests only because their fixture
    // restores it.
    EXPECT_EQ(Crypt::LuaHeadName, "_kelgame_");
}

}  // namespace
}  // namespace Vesk
