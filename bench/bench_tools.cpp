// The tools from scripts against the same work written in plain Lua 5.4 (string library) on the
// same state, and the MD5 member against OpenSSL on the same UTF-16 bytes. Read the ratios of
// the time columns (host over baseline; at most 1 means the host is as fast or faster):
//   Host_Split / Lua_Split                       split at '|', trim, skip empty pieces
//   Host_NumberFormat / Lua_NumberFormat         digit grouping "1,234,567"
//   Host_HumanizeTime / Lua_HumanizeTime         "1天1小时1分钟1秒"
//   Host_TimeFormat / Lua_TimeFormat             a time → "2023-11-15 06:13:20": dt:ToString(pattern)
//                                                against os.date("!%Y-%m-%d %H:%M:%S", seconds)
//   Host_TimeFromSeconds / Lua_TimeFromSeconds   a time stamp and a zone to a date value:
//                                                GetDateTimeByUtcSeconds against os.date("!*t", …)
//   Host_MD5 / Lua_MD5                           MD5_16bit of a 64-character string (pure-Lua MD5)
//   Host_Mix / Lua_Mix                           one of each per loop turn
//   Tools_MD5_bytes / Raw_OpenSSL_MD5            the C++ member against EVP on the same 128 bytes
//                                                (target: at most 1.2)
// Every Lua benchmark runs a loop of 1000 calls inside one chunk call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "framework/Log.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/Lua.h"
#include "util/Tools.h"

using namespace Vesk;

namespace {

constexpr const char* kPlainLua = R"lua(
T = Vesk.Tools
text64 = string.rep("Vesk", 16)

function lua_split(s)
  local out = {}
  for piece in string.gmatch(s, "[^|]+") do
    piece = piece:match("^%s*(.-)%s*$")
    if piece ~= "" then out[#out + 1] = piece end
  end
  return out
end

function lua_format3(n)
  if n == 0 then return "" end
  local s = tostring(n < 0 and -n or n)
  local head = #s % 3
  local parts = {}
  if head > 0 then parts[1] = s:sub(1, head) end
  for i = head + 1, #s, 3 do parts[#parts + 1] = s:sub(i, i + 2) end
  return (n < 0 and "-" or "") .. table.concat(parts, ",")
end

function lua_humanize(s)
  local d, h, m, sec = s // 86400, s // 3600 % 24, s // 60 % 60, s % 60
  return (d ~= 0 and d .. "天" or "") .. (h ~= 0 and h .. "小时" or "") ..
         (m ~= 0 and m .. "分钟" or "") .. (sec ~= 0 and sec .. "秒" or "")
end

-- RFC 1321 over the UTF-16LE bytes of an ASCII string, the middle 8 bytes in hexadecimal.
local K, R = {}, {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                  5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21}
for i = 0, 63 do K[i + 1] = math.floor(math.abs(math.sin(i + 1)) * 2^32) end
local function rol(x, n) x = x & 0xffffffff return ((x << n) | (x >> (32 - n))) & 0xffffffff end
function lua_md5_16bit(s)
  local msg = s:gsub(".", "%0\0")
  local bits = #msg * 8
  msg = msg .. "\128" .. string.rep("\0", (55 - #msg) % 64) .. string.pack("<I8", bits)
  local a0, b0, c0, d0 = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
  local M = {}
  for chunk = 1, #msg, 64 do
    for i = 0, 15 do M[i] = string.unpack("<I4", msg, chunk + i * 4) end
    local A, B, C, D = a0, b0, c0, d0
    for i = 0, 63 do
      local F, g
      if i < 16 then F, g = (B & C) | (~B & D), i
      elseif i < 32 then F, g = (D & B) | (~D & C), (5 * i + 1) % 16
      elseif i < 48 then F, g = B ~ C ~ D, (3 * i + 5) % 16
      else F, g = C ~ (B | ~D), (7 * i) % 16 end
      F = (F + A + K[i + 1] + M[g]) & 0xffffffff
      A, D, C = D, C, B
      B = (B + rol(F, R[i + 1])) & 0xffffffff
    end
    a0, b0, c0, d0 = (a0 + A) & 0xffffffff, (b0 + B) & 0xffffffff, (c0 + C) & 0xffffffff, (d0 + D) & 0xffffffff
  end
  local digest = string.pack("<I4I4I4I4", a0, b0, c0, d0)
  return (digest:sub(5, 12):gsub(".", function(c) return string.format("%02X", c:byte()) end))
end

local line = " 10| 20 ||30|40|50|60 |70|80 "
when, seconds = T.GetDateTimeByUtcSeconds(1700000000, 8), 1700000000 + 8 * 3600
host = {
  Split = function() return T.Split(line) end,
  NumberFormat = function() return T.NumberFormatTo3(-1234567) end,
  HumanizeTime = function() return T.HumanizeTimeString(90061) end,
  TimeFormat = function() return when:ToString("yyyy-MM-dd HH:mm:ss") end,
  TimeFromSeconds = function() return T.GetDateTimeByUtcSeconds(1700000000, 8) end,
  MD5 = function() return T.MD5_16bit(text64) end,
}
plain = {
  Split = function() return lua_split(line) end,
  NumberFormat = function() return lua_format3(-1234567) end,
  HumanizeTime = function() return lua_humanize(90061) end,
  TimeFormat = function() return os.date("!%Y-%m-%d %H:%M:%S", seconds) end,
  TimeFromSeconds = function() return os.date("!*t", 1700000000 + 8 * 3600) end,
  MD5 = function() return lua_md5_16bit(text64) end,
}
local order = {"Split", "NumberFormat", "HumanizeTime", "TimeFormat", "TimeFromSeconds", "MD5"}
for _, side in ipairs({host, plain}) do
  side.Mix = function()
    local last
    for _, name in ipairs(order) do last = side[name]() end
    return last
  end
end
assert(host.MD5() == plain.MD5(), "the pure-Lua MD5 disagrees with the host")
assert(table.concat(host.Split(), ",") == table.concat(plain.Split(), ","))
assert(host.NumberFormat() == plain.NumberFormat() and host.HumanizeTime() == plain.HumanizeTime())
assert(host.TimeFormat() == plain.TimeFormat() and host.TimeFromSeconds().Hour == plain.TimeFromSeconds().hour)

function run(side, name, n)
  local f = side[name]
  local r
  for _ = 1, n do r = f() end
  return r
end
)lua";

LuaEnv& Env() {
    static LuaEnv env;
    static bool init = [] {
        Framework::Log::SetMinLevel(Framework::LogLevel::Error);
        RegisterHostBindings(env);
        env.DoString(kPlainLua, "bench_tools");
        return true;
    }();
    (void)init;
    return env;
}

void RunLoop(benchmark::State& state, const char* side, const char* name) {
    LuaEnv& env = Env();
    LuaFunction run(env.Global("run"));
    LuaRef table = env.Global(side);
    constexpr int kCalls = 1000;
    for (auto _ : state) run.Call<void>(table, std::string_view(name), kCalls);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

#define VESK_TOOLS_PAIR(name)                                                    \
    void Host_##name(benchmark::State& state) { RunLoop(state, "host", #name); } \
    void Lua_##name(benchmark::State& state) { RunLoop(state, "plain", #name); } \
    BENCHMARK(Host_##name);                                                      \
    BENCHMARK(Lua_##name);

VESK_TOOLS_PAIR(Split)
VESK_TOOLS_PAIR(NumberFormat)
VESK_TOOLS_PAIR(HumanizeTime)
VESK_TOOLS_PAIR(TimeFormat)
VESK_TOOLS_PAIR(TimeFromSeconds)
VESK_TOOLS_PAIR(MD5)
VESK_TOOLS_PAIR(Mix)

const std::u16string& Text64() {
    static const std::u16string text = [] {
        std::u16string t;
        for (int i = 0; i < 16; ++i) t += u"Vesk";
        return t;
    }();
    return text;
}

// Baseline: a fetched MD5 and one reused context, the cheapest way to ask OpenSSL.
void Raw_OpenSSL_MD5(benchmark::State& state) {
    const std::u16string& text = Text64();
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[16];
    for (auto _ : state) {
        unsigned int n = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, text.data(), text.size() * 2);
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}
BENCHMARK(Raw_OpenSSL_MD5);

void Tools_MD5_bytes(benchmark::State& state) {
    const std::u16string& text = Text64();
    for (auto _ : state) benchmark::DoNotOptimize(Tools::MD5_bytes(text));
}
BENCHMARK(Tools_MD5_bytes);

}  // namespace

BENCHMARK_MAIN();
