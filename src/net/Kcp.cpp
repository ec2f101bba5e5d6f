/*
 * Carries data over datagrams with the KCP protocol, numbering segments and resending them until
 * they are acknowledged. Send cuts bytes into m_SndQueue; Flush moves segments to m_SndBuf as the
 * windows allow and packs them, with acknowledgements and probes, into datagrams for the output.
 * Input parses datagrams, releases acknowledged segments and sorts data into m_RcvBuf, from which
 * in-order segments pass to m_RcvQueue for Receive. Sequence numbers and times are 32-bit values
 * compared through Diff. The caller supplies the clock through Update or Flush(current), and
 * nothing is sent before one of them has run.
 */
#include "net/Kcp.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Vesk {

namespace {

constexpr size_t kSpareLimit = 64;

// Header fields are little-endian on the wire whatever the host uses.
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

}  // namespace

// NewOutputBuffer reads m_Mtu, so m_Mtu has to be declared ahead of m_Buffer to be initialised by
// then.
Kcp::Kcp(uint32_t conv, Output* output, void* user)
    : m_Conv(conv), m_Output(output), m_User(user), m_Buffer(NewOutputBuffer()) {}

// Larger than one datagram, so that encoding does not normally have to grow the array.
Framework::PoolRef<ByteBuf> Kcp::NewOutputBuffer() const {
    return ByteBuf::Acquire(static_cast<int32_t>((m_Mtu + IKCP_OVERHEAD) * 3));
}

// A spare buffer is cleared before it is grown, because it still has the indices of its last use.
// The capacity is a minimum; a spare may be larger.
Framework::PoolRef<ByteBuf> Kcp::TakeData(int32_t capacity) {
    if (m_Spare.empty()) return ByteBuf::Acquire(capacity);
    auto b = std::move(m_Spare.back());
    m_Spare.pop_back();
    b->Clear();
    b->Capacity(capacity);
    return b;
}

void Kcp::GiveData(Framework::PoolRef<ByteBuf> data) {
    // Keep a few segment-sized buffers at hand; oversized or surplus ones go back to the shared pool.
    if (data && m_Spare.size() < kSpareLimit && data->Capacity() <= static_cast<int32_t>(m_Mtu) * 4)
        m_Spare.push_back(std::move(data));
}

// ---- sending side ----

int32_t Kcp::Send(ByteBuf& buffer) {
    int32_t len = buffer.ReadableBytes();
    if (len <= 0) return -1;
    const auto mss = static_cast<int32_t>(m_Mss);
    const uint8_t* src = buffer.GetRaw() + buffer.ReaderIndex();

    // Stream mode tops up the last queued segment first.
    int32_t extend = 0;
    Segment* last = (m_Stream && !m_SndQueue.empty()) ? &m_SndQueue.back() : nullptr;
    if (last && last->Length() < mss) extend = std::min(len, mss - last->Length());
    int32_t rest = len - extend;
    // Rounds up, in 64 bits so the sum cannot overflow. With mss 1000, 2500 bytes give (2500 +
    // 999) / 1000 = 3 segments of 1000, 1000 and 500 bytes.
    uint32_t count = rest <= 0 ? 0 : (rest <= mss ? 1 : static_cast<uint32_t>((int64_t(rest) + mss - 1) / mss));
    if (count > IKCP_FRAGMENTS_MAX) return -2;

    if (extend > 0) {
        // A segment may have no data buffer; it gets a full mss of room so later top-ups fit as
        // well.
        if (!last->data) last->data = TakeData(mss);
        last->data->WriteBytes(std::span<const uint8_t>(src, static_cast<size_t>(extend)));
        last->frg = 0;
        src += extend;
    }
    for (uint32_t i = 0; i < count; ++i) {
        int32_t size = std::min(rest, mss);
        Segment seg;
        seg.data = TakeData(size);
        seg.data->WriteBytes(std::span<const uint8_t>(src, static_cast<size_t>(size)));
        // frg counts the fragments still to follow: three segments carry 2, 1, 0, and the receiver
        // takes 0 as the end of the message. In stream mode there are no message borders, so it
        // stays 0.
        seg.frg = m_Stream ? 0 : count - i - 1;
        m_SndQueue.push_back(std::move(seg));
        src += size;
        rest -= size;
    }
    buffer.ReaderIndex(buffer.WriterIndex());
    return 0;
}

// m_SndUna is the oldest unacknowledged number, or the next one to be assigned when nothing is in
// flight. It must be refreshed after segments are popped, because ParseAck and the send window in
// Flush depend on it.
void Kcp::ShrinkBuf() { m_SndUna = m_SndBuf.empty() ? m_SndNxt : m_SndBuf.front().sn; }

void Kcp::PopSndBufFront() {
    Segment& front = m_SndBuf.front();
    // m_SndBufAcked counts the acknowledged segments still held in m_SndBuf, so it drops as one
    // leaves.
    if (front.acked) --m_SndBufAcked;
    GiveData(std::move(front.data));
    m_SndBuf.pop_front();
}

// The peer has everything before `una`, so those segments go first. The second loop then removes
// segments acknowledged earlier out of order that have now reached the front.
void Kcp::ParseUna(uint32_t una) {
    while (!m_SndBuf.empty() && Diff(una, m_SndBuf.front().sn) > 0) PopSndBufFront();
    while (!m_SndBuf.empty() && m_SndBuf.front().acked) PopSndBufFront();
}

// Numbers outside m_SndUna..m_SndNxt-1 are old or were never sent and are ignored. With 5, 6, 7 in
// flight, an acknowledgement of 6 only marks it; one of 5 then pops both 5 and 6.
void Kcp::ParseAck(uint32_t sn) {
    if (Diff(sn, m_SndUna) < 0 || Diff(sn, m_SndNxt) >= 0) return;
    // The binary search relies on m_SndBuf being in ascending order, which holds because Flush
    // appends segments as it numbers them.
    size_t lo = 0, hi = m_SndBuf.size();  // first segment not before sn
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (Diff(m_SndBuf[mid].sn, sn) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= m_SndBuf.size() || m_SndBuf[lo].sn != sn || m_SndBuf[lo].acked) return;
    // Erasing from the middle would shift every later segment; an out-of-order acknowledgement
    // only marks its segment, and the front is popped once it is acknowledged.
    Segment& seg = m_SndBuf[lo];
    seg.acked = true;
    ++m_SndBufAcked;
    // The payload is released at once, so from here on a marked segment must not be sent again;
    // Flush skips it.
    GiveData(std::move(seg.data));
    while (!m_SndBuf.empty() && m_SndBuf.front().acked) PopSndBufFront();
}

// Segments older than `sn` that are still unacknowledged were overtaken once more, which counts
// towards fast retransmission. Input calls this once with the highest number acknowledged, so
// several acknowledgements in one datagram count as one.
void Kcp::ParseFastAck(uint32_t sn) {
    if (Diff(sn, m_SndUna) < 0 || Diff(sn, m_SndNxt) >= 0) return;
    for (Segment& seg : m_SndBuf) {
        if (Diff(sn, seg.sn) < 0) break;
        if (sn != seg.sn && !seg.acked) ++seg.fastack;
    }
}

// Smooths the round-trip time and derives the resend timeout from it. With srtt 100, rttval 50 and
// a sample of 180: delta is 80, rttval becomes (150 + 80) / 4 = 57, srtt (700 + 180) / 8 = 110,
// and the timeout 110 + 4 * 57 = 338, if the interval is not above 228, before clamping.
void Kcp::UpdateAck(int32_t rtt) {
    // 64-bit arithmetic: the echoed timestamp comes from the peer and may be anything.
    int64_t srtt = m_RxSrtt, rttval = m_RxRttVal;
    if (srtt == 0) {
        srtt = rtt;
        rttval = rtt / 2;
    } else {
        int64_t delta = rtt - srtt;
        if (delta < 0) delta = -delta;
        rttval = (3 * rttval + delta) / 4;
        srtt = (7 * srtt + rtt) / 8;
        // 0 means that no sample has been taken yet, so a smoothed value must not fall back to it.
        if (srtt < 1) srtt = 1;
    }
    m_RxSrtt = static_cast<int32_t>(srtt);
    m_RxRttVal = static_cast<int32_t>(rttval);
    int64_t rto = srtt + std::max<int64_t>(m_Interval, 4 * rttval);
    m_RxRto = static_cast<uint32_t>(std::clamp<int64_t>(rto, m_RxMinRto, IKCP_RTO_MAX));
}

// ---- receiving side ----

uint32_t Kcp::RcvLimit() const {
    uint32_t limit = m_RcvWnd;
    if (!m_RcvQueue.empty()) limit = std::max(limit, m_RcvQueue.front().frg + 1);
    return limit;
}

// The free room announced to the peer, capped because the header field has 16 bits.
uint32_t Kcp::WndUnused() const {
    uint32_t limit = RcvLimit();
    auto queued = static_cast<uint32_t>(m_RcvQueue.size());
    return queued < limit ? std::min<uint32_t>(limit - queued, 0xFFFF) : 0;
}

// Stops at the first gap in the numbers or when the queue is full; what remains waits in m_RcvBuf
// until the gap is filled or Receive makes room.
void Kcp::MoveReceived() {
    while (!m_RcvBuf.empty()) {
        Segment& seg = m_RcvBuf.front();
        if (seg.sn != m_RcvNxt || m_RcvQueue.size() >= RcvLimit()) break;
        m_RcvQueue.push_back(std::move(seg));
        m_RcvBuf.pop_front();
        ++m_RcvNxt;
    }
}

// Drops segments already delivered or beyond the window. The rest are inserted in order: with 5
// and 7 held, 6 goes in at position 1. A segment without payload is kept without a data buffer, as
// its number still has to be passed.
void Kcp::ParseData(uint32_t sn, uint32_t frg, std::span<const uint8_t> payload, const Segment& header) {
    if (Diff(sn, m_RcvNxt + RcvLimit()) >= 0 || Diff(sn, m_RcvNxt) < 0) return;
    size_t at = m_RcvBuf.size();  // searched from the back: data mostly arrives in order
    while (at > 0) {
        const Segment& prev = m_RcvBuf[at - 1];
        if (prev.sn == sn) return;  // duplicate
        if (Diff(sn, prev.sn) > 0) break;
        --at;
    }
    Segment seg;
    seg.conv = header.conv;
    seg.cmd = header.cmd;
    seg.frg = frg;
    seg.wnd = header.wnd;
    seg.ts = header.ts;
    seg.sn = sn;
    seg.una = header.una;
    if (!payload.empty()) {
        seg.data = TakeData(static_cast<int32_t>(payload.size()));
        seg.data->WriteBytes(payload);
    }
    m_RcvBuf.insert(at, std::move(seg));
    MoveReceived();
}

// Gives the size of the next whole message, or -1 when the queue is empty or fragments are
// missing. A front frg of 2 needs 3 queued segments.
int32_t Kcp::PeekSize() const {
    if (m_RcvQueue.empty()) return -1;
    const Segment& first = m_RcvQueue.front();
    if (first.frg == 0) return first.Length();
    if (m_RcvQueue.size() < first.frg + 1) return -1;
    int32_t length = 0;
    for (const Segment& seg : m_RcvQueue) {
        length += seg.Length();
        if (seg.frg == 0) break;
    }
    return length;
}

// Appends one whole message to `buffer` and returns its size; -1 means an empty queue and -2 an
// incomplete message. On either, nothing is consumed.
int32_t Kcp::Receive(ByteBuf& buffer) {
    if (m_RcvQueue.empty()) return -1;
    int32_t peek = PeekSize();
    if (peek < 0) return -2;
    // Must be read before segments are popped, as it records whether the window was closed.
    bool recover = m_RcvQueue.size() >= RcvLimit();

    // Reserves the whole message at once; the exact growth of ByteBuf would otherwise reallocate
    // for each fragment.
    buffer.Capacity(buffer.WriterIndex() + peek);
    int32_t len = 0;
    while (!m_RcvQueue.empty()) {
        Segment& seg = m_RcvQueue.front();
        // Saved now because `seg` refers to the element that is popped below.
        uint32_t frg = seg.frg;
        if (seg.data) {
            len += seg.Length();
            buffer.WriteBytes(seg.data->Readable());
            GiveData(std::move(seg.data));
        }
        m_RcvQueue.pop_front();
        if (frg == 0) break;
    }
    // The freed places may let waiting segments in. This comes before the window test below, which
    // must see the queue as it then stands.
    MoveReceived();
    // The queue had been full, so the peer saw a closed window: tell it that it opened again.
    if (recover && m_RcvQueue.size() < RcvLimit()) m_Probe |= IKCP_ASK_TELL;
    if (len != peek) throw std::runtime_error("数据异常.");
    return len;
}

int32_t Kcp::Input(const ByteBuf& data) { return Input(data.Readable()); }

// Returns -1 for too little data or a foreign conversation number, -2 for a bad length and -3 for
// an unknown command. Trailing bytes too few for a header are ignored.
int32_t Kcp::Input(std::span<const uint8_t> data) {
    const size_t size = data.size();
    if (size < IKCP_OVERHEAD) return -1;

    // Check every header first so a damaged datagram leaves no trace.
    for (size_t off = 0; size - off >= IKCP_OVERHEAD;) {
        const uint8_t* p = data.data() + off;
        if (Get32(p) != m_Conv) return -1;
        // A length of 2^31 or more turns negative here and is refused on the next line.
        auto len = static_cast<int32_t>(Get32(p + 20));
        if (len < 0 || static_cast<size_t>(len) > size - off - IKCP_OVERHEAD) return -2;
        uint32_t cmd = p[4];
        if (cmd < IKCP_CMD_PUSH || cmd > IKCP_CMD_WINS) return -3;
        off += IKCP_OVERHEAD + static_cast<size_t>(len);
    }

    // Kept to tell afterwards whether this datagram moved the send window forward.
    const uint32_t prevUna = m_SndUna;
    bool sawAck = false;
    uint32_t maxAck = 0;
    for (size_t off = 0; size - off >= IKCP_OVERHEAD;) {
        const uint8_t* p = data.data() + off;
        Segment h;
        h.conv = Get32(p);
        h.cmd = p[4];
        h.frg = p[5];
        h.wnd = Get16(p + 6);
        h.ts = Get32(p + 8);
        h.sn = Get32(p + 12);
        h.una = Get32(p + 16);
        auto len = static_cast<size_t>(Get32(p + 20));
        std::span<const uint8_t> payload(p + IKCP_OVERHEAD, len);
        off += IKCP_OVERHEAD + len;

        // Every segment type carries the peer's window and its next expected number, so both are
        // applied before the command is looked at.
        m_RmtWnd = h.wnd;
        ParseUna(h.una);
        ShrinkBuf();
        switch (h.cmd) {
            case IKCP_CMD_ACK:
                // An echoed time later than our clock would give a negative round trip and is not
                // used as a sample.
                if (Diff(m_Current, h.ts) >= 0) UpdateAck(Diff(m_Current, h.ts));
                ParseAck(h.sn);
                ShrinkBuf();
                if (!sawAck) {
                    sawAck = true;
                    maxAck = h.sn;
                } else if (Diff(h.sn, maxAck) > 0) {
                    maxAck = h.sn;
                }
                break;
            case IKCP_CMD_PUSH:
                // Data already received is acknowledged again, since the earlier acknowledgement
                // may have been lost. Data beyond the window is not, so the peer will resend it.
                if (Diff(h.sn, m_RcvNxt + RcvLimit()) < 0) {
                    m_AckList.emplace_back(h.sn, h.ts);
                    if (Diff(h.sn, m_RcvNxt) >= 0) ParseData(h.sn, h.frg, payload, h);
                }
                break;
            case IKCP_CMD_WASK: m_Probe |= IKCP_ASK_TELL; break;
            default:  // IKCP_CMD_WINS: the window was taken from the header above
                break;
        }
    }
    // Runs after all acknowledgements have been applied, so segments confirmed by this same
    // datagram are not counted as overtaken.
    if (sawAck) ParseFastAck(maxAck);

    // Slow start, then congestion avoidance, one segment at a time.
    if (Diff(m_SndUna, prevUna) > 0 && m_Cwnd < m_RmtWnd) {
        const uint32_t mss = m_Mss;
        if (m_Cwnd < m_Ssthresh) {
            ++m_Cwnd;
            m_Incr += mss;
        } else {
            if (m_Incr < mss) m_Incr = mss;
            // Grows the window by roughly a segment per several acknowledging datagrams. With mss
            // 1000, m_Cwnd 4 and m_Incr 4000, successive steps give 4312, 4605, 4884 and 5150; the
            // last reaches 5 * 1000, so m_Cwnd becomes 5.
            m_Incr += (mss * mss) / m_Incr + (mss / 16);
            if ((m_Cwnd + 1) * mss <= m_Incr) ++m_Cwnd;
        }
        if (m_Cwnd > m_RmtWnd) {
            m_Cwnd = m_RmtWnd;
            m_Incr = m_RmtWnd * mss;
        }
    }
    return 0;
}

// ---- output ----

void Kcp::EmitBuffer() {
    auto out = std::move(m_Buffer);
    m_Buffer = NewOutputBuffer();  // the sink may keep `out`, so never reuse it
    if (m_Output) m_Output->output(std::move(out), *this, m_User);
}

// Starts a new datagram when the next segment would exceed the MTU: with an MTU of 1400, 1390
// gathered bytes and 24 more make 1414, so the 1390 go out first. An empty buffer is not sent.
void Kcp::EmitIfFull(int32_t need) {
    if (m_Buffer->WriterIndex() > 0 && m_Buffer->WriterIndex() + need > static_cast<int32_t>(m_Mtu)) EmitBuffer();
}

// Appends the header and payload to m_Buffer. Room is made first because growing replaces the
// array and would invalidate `p`; the writer index moves last because it is refused beyond the
// capacity.
void Kcp::Encode(const Segment& seg) {
    ByteBuf& b = *m_Buffer;
    const int32_t len = seg.Length();
    const int32_t at = b.WriterIndex();
    b.Capacity(at + static_cast<int32_t>(IKCP_OVERHEAD) + len);
    uint8_t* p = b.GetRaw() + at;
    Put32(p, seg.conv);
    p[4] = static_cast<uint8_t>(seg.cmd);
    p[5] = static_cast<uint8_t>(seg.frg);
    p[6] = static_cast<uint8_t>(seg.wnd);
    p[7] = static_cast<uint8_t>(seg.wnd >> 8);
    Put32(p + 8, seg.ts);
    Put32(p + 12, seg.sn);
    Put32(p + 16, seg.una);
    Put32(p + 20, static_cast<uint32_t>(len));
    if (len > 0) std::memcpy(p + IKCP_OVERHEAD, seg.data->GetRaw() + seg.data->ReaderIndex(), static_cast<size_t>(len));
    b.WriterIndex(at + static_cast<int32_t>(IKCP_OVERHEAD) + len);
}

// Sends what is due in a fixed order: acknowledgements, window probes, then data, sharing
// datagrams where they fit. Congestion values are adjusted at the end, so they affect the next
// flush and not this one.
void Kcp::Flush() {
    if (!m_Updated) return;
    const uint32_t current = m_Current;

    Segment seg;
    seg.conv = m_Conv;
    seg.cmd = IKCP_CMD_ACK;
    seg.wnd = WndUnused();
    seg.una = m_RcvNxt;
    // The peer's own timestamp is echoed, which lets it measure the round trip against its own
    // clock.
    for (const auto& [sn, ts] : m_AckList) {
        EmitIfFull(IKCP_OVERHEAD);
        seg.sn = sn;
        seg.ts = ts;
        Encode(seg);
    }
    m_AckList.clear();

    // The peer's window is closed: ask for it now and then, with growing waits.
    if (m_RmtWnd == 0) {
        if (m_ProbeWait == 0) {
            // The first flush that sees a closed window only starts the timer; a probe is asked
            // for when it runs out.
            m_ProbeWait = IKCP_PROBE_INIT;
            m_TsProbe = current + m_ProbeWait;
        } else if (Diff(current, m_TsProbe) >= 0) {
            if (m_ProbeWait < IKCP_PROBE_INIT) m_ProbeWait = IKCP_PROBE_INIT;
            // Each expiry adds half of the wait, so 8000 becomes 12000, up to the limit.
            m_ProbeWait += m_ProbeWait / 2;
            if (m_ProbeWait > IKCP_PROBE_LIMIT) m_ProbeWait = IKCP_PROBE_LIMIT;
            m_TsProbe = current + m_ProbeWait;
            m_Probe |= IKCP_ASK_SEND;
        }
    } else {
        m_TsProbe = 0;
        m_ProbeWait = 0;
    }
    seg.sn = 0;
    seg.ts = 0;
    if (m_Probe & IKCP_ASK_SEND) {
        seg.cmd = IKCP_CMD_WASK;
        EmitIfFull(IKCP_OVERHEAD);
        Encode(seg);
    }
    if (m_Probe & IKCP_ASK_TELL) {
        seg.cmd = IKCP_CMD_WINS;
        EmitIfFull(IKCP_OVERHEAD);
        Encode(seg);
    }
    m_Probe = 0;

    uint32_t cwnd = std::min(m_SndWnd, m_RmtWnd);
    if (!m_NoCwnd) cwnd = std::min(m_Cwnd, cwnd);
    // Numbers are given out only inside the window: with m_SndUna 10, a window of 4 and m_SndNxt
    // 12, segments 12 and 13 are moved and 14 waits.
    while (Diff(m_SndNxt, m_SndUna + cwnd) < 0 && !m_SndQueue.empty()) {
        Segment s = std::move(m_SndQueue.front());
        m_SndQueue.pop_front();
        s.conv = m_Conv;
        s.cmd = IKCP_CMD_PUSH;
        s.wnd = seg.wnd;
        s.ts = current;
        s.sn = m_SndNxt++;
        s.una = m_RcvNxt;
        s.resendts = current;
        s.rto = m_RxRto;
        s.fastack = 0;
        // xmit 0 marks a segment as never sent, which makes the loop below send it in this same
        // flush.
        s.xmit = 0;
        m_SndBuf.push_back(std::move(s));
    }

    // With fast retransmission off, the threshold is a count that is out of practical reach.
    const uint32_t resent = m_FastResend > 0 ? m_FastResend : 0xFFFFFFFFu;
    // Without nodelay the first timeout gets an eighth extra: a timeout of 200 resends after 225.
    const uint32_t rtomin = m_NoDelay == 0 ? (m_RxRto >> 3) : 0;
    bool lost = false;
    bool change = false;
    for (Segment& s : m_SndBuf) {
        if (s.acked) continue;
        bool needSend = false;
        if (s.xmit == 0) {
            needSend = true;
            ++s.xmit;
            s.rto = m_RxRto;
            s.resendts = current + s.rto + rtomin;
        } else if (Diff(current, s.resendts) >= 0) {
            needSend = true;
            ++s.xmit;
            ++m_XmitTimeouts;
            // The wait grows by addition: with m_RxRto at 200, successive timeouts wait 400 and
            // then 600, or 300 and 400 with nodelay.
            s.rto += m_NoDelay == 0 ? m_RxRto : m_RxRto / 2;
            s.resendts = current + s.rto;
            lost = true;
        } else if (s.fastack >= resent) {
            needSend = true;
            ++s.xmit;
            s.fastack = 0;
            s.resendts = current + s.rto;
            change = true;
        }
        if (needSend) {
            // Time, window and una are refreshed on every send, so a resent segment carries
            // current values.
            s.ts = current;
            s.wnd = seg.wnd;
            s.una = m_RcvNxt;
            EmitIfFull(static_cast<int32_t>(IKCP_OVERHEAD) + s.Length());
            Encode(s);
            // Too many sends mark the connection as dead, though the segment still goes out.
            if (s.xmit >= m_DeadLink) m_State = -1;
        }
    }
    if (m_Buffer->WriterIndex() > 0) EmitBuffer();

    if (change) {
        // With m_SndUna 10, m_SndNxt 30 and a resend threshold of 2, 20 are in flight, so
        // m_Ssthresh becomes 10, if the minimum allows, and m_Cwnd 12.
        uint32_t inflight = m_SndNxt - m_SndUna;
        m_Ssthresh = std::max(inflight / 2, IKCP_THRESH_MIN);
        m_Cwnd = m_Ssthresh + resent;
        m_Incr = m_Cwnd * m_Mss;
    }
    if (lost) {
        // Halve after the fast-retransmission adjustment above, then restart from one segment.
        m_Ssthresh = std::max(m_Cwnd / 2, IKCP_THRESH_MIN);
        m_Cwnd = 1;
        m_Incr = m_Mss;
    }
    if (m_Cwnd < 1) {
        m_Cwnd = 1;
        m_Incr = m_Mss;
    }
}

// Flushes at once without moving an existing schedule, so the next Update keeps its time.
void Kcp::Flush(uint32_t current) {
    m_Current = current;
    if (!m_Updated) {
        m_Updated = true;
        m_TsFlush = current;
    }
    Flush();
}

// Uses the same timeout and fast-resend tests as Flush, so the two must be changed together.
bool Kcp::ResendDue(uint32_t current) const {
    if (!m_Updated) return false;
    for (const Segment& seg : m_SndBuf) {
        if (seg.acked || seg.xmit == 0) continue;
        if (Diff(current, seg.resendts) >= 0 || (m_FastResend > 0 && seg.fastack >= m_FastResend)) return true;
    }
    return false;
}

// True when nothing is queued, in flight, waiting to be acknowledged or being probed.
bool Kcp::Idle() const {
    // A closed remote window or a probe under way needs the flushes that time the probes; a
    // congestion window of 0 is raised to 1 only by a flush.
    return m_Updated && m_SndQueue.empty() && m_SndBuf.empty() && m_AckList.empty() && m_Probe == 0 && m_RmtWnd != 0 &&
           m_ProbeWait == 0 && m_Cwnd >= 1;
}

// ---- clock ----

void Kcp::Update(uint32_t current) {
    m_Current = current;
    if (!m_Updated) {
        m_Updated = true;
        m_TsFlush = current;
    }
    int32_t slap = Diff(current, m_TsFlush);
    if (slap >= 10000 || slap < -10000) {  // the clock jumped: restart the schedule from now
        m_TsFlush = current;
        slap = 0;
    }
    // The schedule advances in steps of the interval, but missed steps are not made up. With an
    // interval of 100 and a flush due at 1000, a call at 1030 sets the next to 1100, and a call at
    // 1250 sets it to 1350.
    if (slap >= 0) {
        m_TsFlush += m_Interval;
        if (Diff(current, m_TsFlush) >= 0) m_TsFlush = current + m_Interval;
        Flush();
    }
}

// Tells when Update should next be called, without changing any state. At 1000, with a flush due
// at 1080, a resend at 1030 and an interval of 100, the answer is 1030.
uint32_t Kcp::Check(uint32_t current) const {
    if (!m_Updated) return current;
    uint32_t tsFlush = m_TsFlush;
    if (Diff(current, tsFlush) >= 10000 || Diff(current, tsFlush) < -10000) tsFlush = current;
    if (Diff(current, tsFlush) >= 0) return current;
    int32_t tmFlush = Diff(tsFlush, current);
    int32_t tmPacket = 0x7FFFFFFF;
    for (const Segment& seg : m_SndBuf) {
        if (seg.acked) continue;
        int32_t diff = Diff(seg.resendts, current);
        if (diff <= 0) return current;
        tmPacket = std::min(tmPacket, diff);
    }
    auto minimal = static_cast<uint32_t>(std::min(tmPacket, tmFlush));
    // The wait is capped at one interval, however far away the next event is.
    if (minimal >= m_Interval) minimal = m_Interval;
    return current + minimal;
}

// ---- settings ----

int32_t Kcp::NoDelay(int32_t nodelay, int32_t interval, int32_t resend, int32_t nc) {
    if (nodelay >= 0) {
        m_NoDelay = nodelay;
        m_RxMinRto = nodelay ? IKCP_RTO_NDL : IKCP_RTO_MIN;
    }
    if (interval >= 0) m_Interval = static_cast<uint32_t>(std::clamp(interval, 10, 5000));
    if (resend >= 0) m_FastResend = static_cast<uint32_t>(resend);
    if (nc >= 0) m_NoCwnd = nc;
    return 0;
}

int32_t Kcp::WndSize(int32_t sndwnd, int32_t rcvwnd) {
    // The window travels in 16 bits.
    if (sndwnd > 0) m_SndWnd = static_cast<uint32_t>(std::min(sndwnd, 0xFFFF));
    // Zero and negative sizes leave the window unchanged.
    if (rcvwnd > 0) m_RcvWnd = static_cast<uint32_t>(std::min(rcvwnd, 0xFFFF));
    return 0;
}

// Sizes below 50 are refused. The new MTU is stored before NewOutputBuffer is called, which sizes
// the buffer from it. Segments already queued keep the size they were cut to.
int32_t Kcp::SetMtu(int32_t mtu) {
    if (mtu < 50) return -1;
    m_Mtu = static_cast<uint32_t>(mtu);
    m_Mss = m_Mtu - IKCP_OVERHEAD;
    // Bytes already gathered for the next datagram move to the new buffer.
    auto fresh = NewOutputBuffer();
    if (m_Buffer && m_Buffer->ReadableBytes() > 0) fresh->WriteBytes(*m_Buffer);
    m_Buffer = std::move(fresh);
    return 0;
}

// Unlike in NoDelay, a negative value is not ignored here but raised to 10.
int32_t Kcp::Interval(int32_t interval) {
    m_Interval = static_cast<uint32_t>(std::clamp(interval, 10, 5000));
    return 0;
}

// Takes effect with the next round-trip sample; the current timeout is not recomputed.
void Kcp::SetMinRto(int32_t minrto) {
    m_RxMinRto = static_cast<uint32_t>(std::clamp<int32_t>(minrto, 0, static_cast<int32_t>(IKCP_RTO_MAX)));
}

}  // namespace Vesk
