#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "framework/ReferencePool.h"
#include "net/ByteBuf.h"
#include "net/Output.h"
#include "net/RingQueue.h"

namespace Vesk {

// The KCP protocol engine (reliable, ordered messages over datagrams) as a pure state machine:
// the caller supplies the clock (32-bit milliseconds, compared with wrap-around), datagrams leave
// through the Output sink, and nothing here makes a system call or takes a lock. One thread at a
// time drives an engine.
//
// Message mode: each Send arrives as one Receive of the same bytes. A message may take up to 255
// fragments; the receive side holds a whole message even when it needs more segments than the
// receive window (the window then widens to that message's fragment count until it is read).
class Kcp {
public:
    static constexpr uint32_t IKCP_RTO_NDL = 30;
    static constexpr uint32_t IKCP_RTO_MIN = 100;
    static constexpr uint32_t IKCP_RTO_DEF = 200;
    static constexpr uint32_t IKCP_RTO_MAX = 60000;
    static constexpr uint32_t IKCP_CMD_PUSH = 81;
    static constexpr uint32_t IKCP_CMD_ACK = 82;
    static constexpr uint32_t IKCP_CMD_WASK = 83;
    static constexpr uint32_t IKCP_CMD_WINS = 84;
    static constexpr uint32_t IKCP_ASK_SEND = 1;
    static constexpr uint32_t IKCP_ASK_TELL = 2;
    static constexpr uint32_t IKCP_WND_SND = 32;
    static constexpr uint32_t IKCP_WND_RCV = 32;
    static constexpr uint32_t IKCP_MTU_DEF = 1400;
    static constexpr uint32_t IKCP_INTERVAL = 100;
    static constexpr uint32_t IKCP_OVERHEAD = 24;
    static constexpr uint32_t IKCP_DEADLINK = 10;
    static constexpr uint32_t IKCP_THRESH_INIT = 2;
    static constexpr uint32_t IKCP_THRESH_MIN = 2;
    static constexpr uint32_t IKCP_PROBE_INIT = 7000;
    static constexpr uint32_t IKCP_PROBE_LIMIT = 120000;
    static constexpr uint32_t IKCP_FRAGMENTS_MAX = 255;

    // One segment in memory.
    struct Segment {
        uint32_t conv = 0;
        uint32_t cmd = 0;
        uint32_t frg = 0;
        uint32_t wnd = 0;
        uint32_t ts = 0;
        uint32_t sn = 0;
        uint32_t una = 0;
        uint32_t resendts = 0;
        uint32_t rto = 0;
        uint32_t fastack = 0;
        uint32_t xmit = 0;
        bool acked = false;                // in the send buffer: acknowledged out of order, kept until una passes
        Framework::PoolRef<ByteBuf> data;  // absent for a segment without data
        int32_t Length() const { return data ? data->ReadableBytes() : 0; }
    };

    Kcp(uint32_t conv, Output* output, void* user);
    Kcp(const Kcp&) = delete;
    Kcp& operator=(const Kcp&) = delete;

    // Queues one message (its readable bytes, which are consumed): 0, -1 if empty, -2 if it would
    // need more than 255 fragments.
    int32_t Send(ByteBuf& buffer);
    // Appends the next complete message to `buffer` (growing it) and returns its size; -1 if
    // nothing is queued, -2 if the first message is not complete yet.
    int32_t Receive(ByteBuf& buffer);
    // Size of the next complete message, or -1.
    int32_t PeekSize() const;
    // One datagram: 0; -1 shorter than a header or another conversation; -2 a segment claims more
    // data than remains (or a negative length); -3 unknown command. A datagram with any such fault
    // is dropped whole: nothing in it is applied.
    int32_t Input(const ByteBuf& data);
    int32_t Input(std::span<const uint8_t> data);
    // Advances the clock; flushes when the flush interval is due.
    void Update(uint32_t current);
    // The clock value at which Update must next be called.
    uint32_t Check(uint32_t current) const;
    // Sends pending acknowledgements, probes and due segments now.
    void Flush();
    // The same at clock `current`, whatever the flush schedule says (the schedule is kept).
    void Flush(uint32_t current);
    // True when a segment waits to be sent again: its timeout passed, or enough later segments
    // were acknowledged for a fast retransmission. Update leaves those to its next flush point.
    bool ResendDue(uint32_t current) const;
    // True when a flush would send nothing and change nothing: no queued or unacknowledged
    // segment, no pending acknowledgement or probe. A driver may leave such an engine alone until
    // new work arrives.
    bool Idle() const;

    int32_t NoDelay(int32_t nodelay, int32_t interval, int32_t resend, int32_t nc);
    int32_t WndSize(int32_t sndwnd, int32_t rcvwnd);
    int32_t SetMtu(int32_t mtu);
    int32_t Interval(int32_t interval);
    int32_t WaitSnd() const { return static_cast<int32_t>(m_SndBuf.size() - m_SndBufAcked + m_SndQueue.size()); }

    void SetMinRto(int32_t minrto);
    void SetConv(uint32_t conv) { m_Conv = conv; }
    void SetStream(bool stream) { m_Stream = stream; }
    bool IsStream() const { return m_Stream; }
    void SetNextUpdate(uint32_t next) { m_NextUpdate = next; }
    uint32_t GetNextUpdate() const { return m_NextUpdate; }
    void* GetUser() const { return m_User; }

    // Read-only view of the state, for the session, diagnostics and tests.
    uint32_t GetConv() const { return m_Conv; }
    // The first unacknowledged sequence number: it moves when acknowledgements free the send window.
    uint32_t GetSndUna() const { return m_SndUna; }
    uint32_t GetMtu() const { return m_Mtu; }
    uint32_t GetMss() const { return m_Mss; }
    uint32_t GetInterval() const { return m_Interval; }
    uint32_t GetMinRto() const { return m_RxMinRto; }
    uint32_t GetRto() const { return m_RxRto; }
    uint32_t GetSndWnd() const { return m_SndWnd; }
    uint32_t GetRcvWnd() const { return m_RcvWnd; }
    uint32_t GetRmtWnd() const { return m_RmtWnd; }
    uint32_t GetCwnd() const { return m_Cwnd; }
    uint32_t GetSsthresh() const { return m_Ssthresh; }
    bool GetNoDelay() const { return m_NoDelay != 0; }
    uint32_t GetFastResend() const { return m_FastResend; }
    bool GetNoCwnd() const { return m_NoCwnd != 0; }
    // 0 while alive; -1 once a segment was sent dead-link times without acknowledgement.
    int32_t State() const { return m_State; }
    uint32_t DeadLink() const { return m_DeadLink; }
    // Retransmissions caused by timeouts (not first sends, not fast retransmissions).
    uint64_t TimeoutRetransmits() const { return m_XmitTimeouts; }
    size_t ReceiveQueueSize() const { return m_RcvQueue.size(); }
    size_t ReceiveBufferSize() const { return m_RcvBuf.size(); }

private:
    static int32_t Diff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

    Framework::PoolRef<ByteBuf> TakeData(int32_t capacity);
    void GiveData(Framework::PoolRef<ByteBuf> data);
    Framework::PoolRef<ByteBuf> NewOutputBuffer() const;
    void EmitIfFull(int32_t need);
    void EmitBuffer();
    void Encode(const Segment& seg);

    // The number of segments the receive queue may hold: the window, or the whole first message if
    // that has more fragments than the window.
    uint32_t RcvLimit() const;
    uint32_t WndUnused() const;
    void UpdateAck(int32_t rtt);
    void ShrinkBuf();
    void PopSndBufFront();
    void ParseAck(uint32_t sn);
    void ParseUna(uint32_t una);
    void ParseFastAck(uint32_t sn);
    void ParseData(uint32_t sn, uint32_t frg, std::span<const uint8_t> payload, const Segment& header);
    void MoveReceived();

    uint32_t m_Conv;
    uint32_t m_Mtu = IKCP_MTU_DEF;
    uint32_t m_Mss = IKCP_MTU_DEF - IKCP_OVERHEAD;
    int32_t m_State = 0;
    uint32_t m_SndUna = 0, m_SndNxt = 0, m_RcvNxt = 0;
    uint32_t m_Ssthresh = IKCP_THRESH_INIT;
    int32_t m_RxRttVal = 0, m_RxSrtt = 0;
    uint32_t m_RxRto = IKCP_RTO_DEF, m_RxMinRto = IKCP_RTO_MIN;
    uint32_t m_SndWnd = IKCP_WND_SND, m_RcvWnd = IKCP_WND_RCV, m_RmtWnd = IKCP_WND_RCV;
    uint32_t m_Cwnd = 0, m_Incr = 0, m_Probe = 0;
    uint32_t m_Current = 0, m_Interval = IKCP_INTERVAL, m_TsFlush = IKCP_INTERVAL;
    bool m_Updated = false;
    uint32_t m_TsProbe = 0, m_ProbeWait = 0;
    uint32_t m_DeadLink = IKCP_DEADLINK;
    int32_t m_NoDelay = 0;
    uint32_t m_FastResend = 0;
    int32_t m_NoCwnd = 0;
    bool m_Stream = false;
    uint32_t m_NextUpdate = 0;
    uint64_t m_XmitTimeouts = 0;

    RingQueue<Segment> m_SndQueue;
    RingQueue<Segment> m_RcvQueue;
    RingQueue<Segment> m_SndBuf;                           // sorted by sn; the front is never acked
    size_t m_SndBufAcked = 0;                              // acked segments still in m_SndBuf
    RingQueue<Segment> m_RcvBuf;                           // sorted by sn, no duplicates
    std::vector<std::pair<uint32_t, uint32_t>> m_AckList;  // (sn, ts)
    std::vector<Framework::PoolRef<ByteBuf>> m_Spare;      // recycled segment buffers

    Output* m_Output;
    void* m_User;
    Framework::PoolRef<ByteBuf> m_Buffer;  // the datagram being built
};

}  // namespace Vesk
