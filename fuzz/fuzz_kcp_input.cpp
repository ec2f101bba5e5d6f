// Arbitrary datagrams into a live KCP engine. The input is a small program: each step picks an
// operation (feed a datagram from the input, feed the peer's real output with a byte changed,
// advance the clock, read messages, send messages, change settings). A second, well-behaved engine
// supplies valid traffic so the fuzzer reaches deep states. No crash, leak, hang or inconsistent
// message (Receive throws on a length mismatch, which aborts the run).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "net/ByteBuf.h"
#include "net/Kcp.h"

namespace {

using Vesk::ByteBuf;
using Vesk::Kcp;

struct Queue : Vesk::Output {
    void output(Vesk::Framework::PoolRef<ByteBuf> msg, Kcp&, void*) override {
        if (datagrams.size() < 256) datagrams.emplace_back(msg->Readable().begin(), msg->Readable().end());
    }
    std::deque<std::vector<uint8_t>> datagrams;
};

struct Reader {
    std::span<const uint8_t> in;
    size_t at = 0;
    bool More() const { return at < in.size(); }
    uint8_t Byte() { return More() ? in[at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    std::span<const uint8_t> Take(size_t n) {
        n = std::min(n, in.size() - at);
        auto s = in.subspan(at, n);
        at += n;
        return s;
    }
};

void Drain(Kcp& k) {
    ByteBuf out(0);
    for (int guard = 0; guard < 1024; ++guard) {
        int32_t peek = k.PeekSize();
        out.Clear();
        int32_t n = k.Receive(out);
        if (n < 0) {
            if (peek >= 0) __builtin_trap();  // a complete message that cannot be read
            return;
        }
        if (n != peek || out.ReadableBytes() != n) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{std::span<const uint8_t>(data, size)};
    const uint32_t conv = 0x11223344;
    Queue toTarget, toPeer;
    Kcp target(conv, &toPeer, nullptr);
    Kcp peer(conv, &toTarget, nullptr);
    uint32_t now = 0xFFFFFF00u;  // wraps early
    target.Update(now);
    peer.Update(now);

    for (int steps = 0; r.More() && steps < 4096; ++steps) {
        switch (r.Byte() % 9) {
            case 0: {  // a raw datagram, conversation id patched in most of the time
                auto bytes = r.Take(r.U16() % 1600);
                std::vector<uint8_t> d(bytes.begin(), bytes.end());
                if (d.size() >= 4 && (r.Byte() & 1)) {
                    d[0] = 0x44, d[1] = 0x33, d[2] = 0x22, d[3] = 0x11;
                }
                target.Input(std::span<const uint8_t>(d));
                break;
            }
            case 1: {  // the peer's real traffic, possibly with one byte changed
                if (toTarget.datagrams.empty()) break;
                auto d = std::move(toTarget.datagrams.front());
                toTarget.datagrams.pop_front();
                uint8_t pos = r.Byte(), val = r.Byte();
                if (!d.empty() && (pos & 0x80)) d[pos % d.size()] = val;
                target.Input(std::span<const uint8_t>(d));
                break;
            }
            case 2: {  // the target's traffic reaches the peer (or is lost)
                if (toPeer.datagrams.empty()) break;
                auto d = std::move(toPeer.datagrams.front());
                toPeer.datagrams.pop_front();
                if (r.Byte() & 1) peer.Input(std::span<const uint8_t>(d));
                break;
            }
            case 3:  // time passes, sometimes a lot
                now += (r.Byte() & 0x80) ? uint32_t(r.U16()) * 16 : r.Byte();
                target.Update(now);
                peer.Update(now);
                (void)target.Check(now);
                break;
            case 4:
                Drain(target);
                Drain(peer);
                break;
            case 5: {  // the peer sends a message
                size_t n = 1 + r.U16() % 6000;
                ByteBuf m(static_cast<int32_t>(n));
                for (size_t i = 0; i < n; ++i) m.WriteByte(static_cast<uint8_t>(i));
                peer.Send(m);
                break;
            }
            case 6: {  // the target sends a message
                ByteBuf m(0);
                m.WriteBytes(r.Take(1 + r.Byte()));
                target.Send(m);
                break;
            }
            case 7: {  // settings change mid-stream
                uint8_t which = r.Byte();
                if (which % 3 == 0)
                    target.NoDelay(r.Byte() % 3 - 1, r.U16() % 6000, r.Byte() % 4, r.Byte() % 2);
                else if (which % 3 == 1)
                    target.WndSize(r.Byte() % 300 - 10, r.Byte() % 300 - 10);
                else
                    target.SetMtu(r.U16() % 2000);
                break;
            }
            default: target.Flush(); break;
        }
    }
    Drain(target);
    return 0;
}
