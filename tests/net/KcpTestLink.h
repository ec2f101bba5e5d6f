#pragma once
// In-memory harness for the KCP engine: two engines joined by a simulated lossy link that runs on a
// virtual clock, so every run with the same seed takes exactly the same course.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "net/ByteBuf.h"
#include "net/Kcp.h"

namespace Vesk::Test {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

inline Bytes ToBytes(const ByteBuf& bb) { return Bytes(bb.Readable().begin(), bb.Readable().end()); }

struct LinkFaults {
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;  // share of datagrams held back behind later ones
    uint32_t seed = 1;
};

// Collects an engine's datagrams.
class CaptureOutput : public Output {
public:
    void output(Framework::PoolRef<ByteBuf> msg, Kcp&, void*) override { datagrams.push_back(ToBytes(*msg)); }
    std::vector<Bytes> datagrams;
};

// One direction of the link: datagrams wait for their delivery time; faults are drawn per datagram.
class LossyPipe : public Output {
public:
    LossyPipe(LinkFaults faults, uint32_t seedSalt) : m_Faults(faults), m_Rng(faults.seed * 7919u + seedSalt) {}

    void output(Framework::PoolRef<ByteBuf> msg, Kcp&, void*) override {
        ++sent;
        std::uniform_real_distribution<double> u(0, 1);
        if (u(m_Rng) < m_Faults.drop) {
            ++dropped;
            return;
        }
        int copies = u(m_Rng) < m_Faults.duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            uint32_t delay = 5;
            if (u(m_Rng) < m_Faults.reorder) delay += 5 + m_Rng() % 40;
            m_InFlight.emplace(now + delay, ToBytes(*msg));
        }
    }
    // Delivers every datagram due at `now` to `to`.
    void Deliver(Kcp& to) {
        while (!m_InFlight.empty() && static_cast<int32_t>(m_InFlight.begin()->first - now) <= 0) {
            Bytes d = std::move(m_InFlight.begin()->second);
            m_InFlight.erase(m_InFlight.begin());
            to.Input(std::span<const uint8_t>(d));
        }
    }

    uint32_t now = 0;
    uint64_t sent = 0, dropped = 0;

private:
    struct WrapLess {
        bool operator()(uint32_t a, uint32_t b) const { return static_cast<int32_t>(a - b) < 0; }
    };
    LinkFaults m_Faults;
    std::mt19937 m_Rng;
    std::multimap<uint32_t, Bytes, WrapLess> m_InFlight;
};

// Two engines A and B wired through two pipes, on a virtual millisecond clock.
struct KcpPair {
    explicit KcpPair(LinkFaults faults = {}, uint32_t startClock = 0, uint32_t conv = 121106)
        : ab(faults, 1), ba(faults, 2), a(conv, &ab, nullptr), b(conv, &ba, nullptr), now(startClock) {
        ab.now = ba.now = now;
    }
    void Configure(const std::function<void(Kcp&)>& f) {
        f(a);
        f(b);
    }
    // Advances the clock by `step` ms: deliver, update both, collect what each side received.
    void Step(uint32_t step = 1) {
        now += step;
        ab.now = ba.now = now;
        ab.Deliver(b);
        ba.Deliver(a);
        a.Update(now);
        b.Update(now);
        if (readA) Drain(a, gotA);
        if (readB) Drain(b, gotB);
    }
    static void Drain(Kcp& k, std::vector<Bytes>& into) {
        for (;;) {
            int32_t n = k.PeekSize();
            if (n < 0) return;
            auto bb = ByteBuf::Acquire(n);
            int32_t r = k.Receive(*bb);
            if (r < 0) return;
            into.push_back(ToBytes(*bb));
        }
    }
    static int32_t SendBytes(Kcp& k, const Bytes& bytes) {
        ByteBuf bb{std::span<const uint8_t>(bytes)};
        return k.Send(bb);
    }
    // Steps until `done` holds or `maxMs` of virtual time pass; returns whether it held.
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs, uint32_t step = 1) {
        for (uint32_t t = 0; t < maxMs; t += step) {
            if (done()) return true;
            Step(step);
        }
        return done();
    }

    LossyPipe ab, ba;
    Kcp a, b;
    uint32_t now;
    bool readA = true, readB = true;
    std::vector<Bytes> gotA, gotB;
};

// Builds one segment in the wire layout (little-endian), independently of the engine's encoder.
inline Bytes Segment(uint32_t conv, uint8_t cmd, uint8_t frg, uint16_t wnd, uint32_t ts, uint32_t sn, uint32_t una,
                     const Bytes& data, std::optional<uint32_t> lenField = std::nullopt) {
    Bytes s;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(conv);
    s.push_back(cmd);
    s.push_back(frg);
    s.push_back(static_cast<uint8_t>(wnd));
    s.push_back(static_cast<uint8_t>(wnd >> 8));
    put32(ts);
    put32(sn);
    put32(una);
    put32(lenField ? *lenField : static_cast<uint32_t>(data.size()));
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A decoded segment header from a datagram.
struct WireSegment {
    uint32_t conv, cmd, frg, wnd, ts, sn, una, len;
    Bytes data;
};

inline std::vector<WireSegment> ParseDatagram(const Bytes& d) {
    auto get32 = [&](size_t at) {
        return uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8) | (uint32_t(d[at + 2]) << 16) | (uint32_t(d[at + 3]) << 24);
    };
    std::vector<WireSegment> out;
    for (size_t off = 0; off + 24 <= d.size();) {
        WireSegment s{get32(off),
                      d[off + 4],
                      d[off + 5],
                      uint32_t(d[off + 6]) | (uint32_t(d[off + 7]) << 8),
                      get32(off + 8),
                      get32(off + 12),
                      get32(off + 16),
                      get32(off + 20),
                      {}};
        if (s.len > d.size() - off - 24) break;
        s.data.assign(d.begin() + static_cast<long>(off + 24), d.begin() + static_cast<long>(off + 24 + s.len));
        off += 24 + s.len;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace Vesk::Test
