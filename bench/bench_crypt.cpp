// Crypt against raw OpenSSL EVP calls on the same 1 MiB input. Read the ratio of the
// bytes_per_second columns: Crypt_* over Raw_* of the same operation.
#include <benchmark/benchmark.h>
#include <cstring>
#include <openssl/evp.h>
#include <random>
#include <string>

#include "util/Crypt.h"

using Vesk::Crypt;

namespace {

// The size is a whole number of 16-byte AES blocks, so under EVP's default padding the ciphertext
// gains one full block: 1,048,576 bytes of text become 1,048,592.
constexpr size_t kSize = 1 << 20;
// Must stay exactly 16 characters. The raw benchmarks hand EVP a bare pointer with no length, and
// AES-128 reads 16 bytes from it.
constexpr char kKey[] = "bench-key-16char";

// The fixed seed gives the same text in every run. Each byte is 32 plus a remainder of 0 to 94, so
// it lies between 32 (space) and 126 (~), printable ASCII throughout.
Crypt::Bytes Script() {
    Crypt::Bytes b(kSize);
    std::mt19937 rng(42);
    for (auto& c : b) c = static_cast<uint8_t>(' ' + rng() % 95);
    return b;
}

// Built on the first call and kept for the whole process, so callers fetch it before their timed
// loop. The password has to be set before EncryptLuaScripts runs, and it has to be kKey because
// the raw benchmark decrypts this same buffer with kKey directly.
const Crypt::Bytes& Encrypted() {
    static const Crypt::Bytes enc = [] {
        Crypt::SetABPassWord(kKey);
        return Crypt::EncryptLuaScripts(Script());
    }();
    return enc;
}

// Baseline: one reused EVP context decrypting into a preallocated buffer, no marker handling.
void Raw_AES128ECB_Decrypt(benchmark::State& state) {
    const auto& enc = Encrypted();
    // The ciphertext starts after the marker. Feeding the marker to the cipher would shift every
    // block and break the decryption.
    const size_t m = Crypt::LuaHeadName.size();
    // Fetched once outside the loop, so the algorithm lookup is not part of the measured time.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(enc.size());
    for (auto _ : state) {
        int len = 0, fin = 0;
        // Every pass needs a new init, because the previous Final ended the operation. The key
        // setup is therefore inside the timing.
        EVP_DecryptInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char*>(kKey), nullptr, nullptr);
        EVP_DecryptUpdate(ctx, out.data(), &len, enc.data() + m, static_cast<int>(enc.size() - m));
        // Final writes the last block at out + len, where Update stopped, and checks the padding.
        if (EVP_DecryptFinal_ex(ctx, out.data() + len, &fin) != 1) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts ciphertext without the marker. The other 1 MiB decryption benchmarks count the same
    // amount, which is what makes their bytes_per_second comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (enc.size() - m)));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// How the script loader calls it: the buffer read from disk is moved in. The copy that stands
// for the read is made outside the timed region.
void Crypt_DecryptLuaScripts_Moved(benchmark::State& state) {
    const auto& enc = Encrypted();
    // Encrypted() sets the password only when it first builds its buffer, so it is set here again
    // rather than relying on that call.
    Crypt::SetABPassWord(kKey);
    for (auto _ : state) {
        state.PauseTiming();
        Crypt::Bytes in = enc;
        state.ResumeTiming();
        // The result is released at the end of the loop body, before the next PauseTiming, so
        // freeing it is timed too.
        Crypt::Bytes plain = Crypt::DecryptLuaScripts(std::move(in));
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (enc.size() - Crypt::LuaHeadName.size())));
}

// An lvalue argument: the by-value parameter copies the input first.
void Crypt_DecryptLuaScripts_Copied(benchmark::State& state) {
    const auto& enc = Encrypted();
    Crypt::SetABPassWord(kKey);
    for (auto _ : state) {
        Crypt::Bytes plain = Crypt::DecryptLuaScripts(enc);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (enc.size() - Crypt::LuaHeadName.size())));
}

void Crypt_AESDecrypt(benchmark::State& state) {
    const auto& enc = Encrypted();
    const size_t m = Crypt::LuaHeadName.size();
    // A view past the marker, without a copy. It stays valid because the buffer behind it is
    // static.
    std::span<const uint8_t> cipher(enc.data() + m, enc.size() - m);
    for (auto _ : state) {
        Crypt::Bytes plain = Crypt::AESDecrypt(cipher, kKey);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cipher.size()));
}

// The same characters as the decryption input, held as a string and built once for both MD5
// benchmarks.
const std::string& Text() {
    static const std::string text = [] {
        auto b = Script();
        return std::string(b.begin(), b.end());
    }();
    return text;
}

void Raw_MD5(benchmark::State& state) {
    const auto& text = Text();
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int n = 0;
        // Resets the reused context, so each pass hashes the text from the start.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, text.data(), text.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void Crypt_EnMD5(benchmark::State& state) {
    const auto& text = Text();
    for (auto _ : state) {
        std::string hex = Crypt::EnMD5(text);
        benchmark::DoNotOptimize(hex.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Small scripts show the per-call overhead (context reuse, key schedule) rather than raw speed.
void Raw_AES128ECB_Decrypt_Small(benchmark::State& state) {
    // 200 bytes are 12 full blocks and 8 bytes over, so padding fills a 13th block: 208 bytes of
    // ciphertext. AESEncrypt's result is decrypted from its first byte, with no marker to skip.
    Crypt::Bytes enc = Crypt::AESEncrypt(Crypt::Bytes(200, 'x'), kKey);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(enc.size());
    for (auto _ : state) {
        int len = 0, fin = 0;
        EVP_DecryptInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char*>(kKey), nullptr, nullptr);
        EVP_DecryptUpdate(ctx, out.data(), &len, enc.data(), static_cast<int>(enc.size()));
        EVP_DecryptFinal_ex(ctx, out.data() + len, &fin);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * enc.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

void Crypt_AESDecrypt_Small(benchmark::State& state) {
    Crypt::Bytes enc = Crypt::AESEncrypt(Crypt::Bytes(200, 'x'), kKey);
    for (auto _ : state) {
        Crypt::Bytes plain = Crypt::AESDecrypt(enc, kKey);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * enc.size()));
}

}  // namespace

BENCHMARK(Raw_AES128ECB_Decrypt);
BENCHMARK(Crypt_DecryptLuaScripts_Moved);
BENCHMARK(Crypt_DecryptLuaScripts_Copied);
BENCHMARK(Crypt_AESDecrypt);
BENCHMARK(Raw_MD5);
BENCHMARK(Crypt_EnMD5);
BENCHMARK(Raw_AES128ECB_Decrypt_Small);
BENCHMARK(Crypt_AESDecrypt_Small);

BENCHMARK_MAIN();
