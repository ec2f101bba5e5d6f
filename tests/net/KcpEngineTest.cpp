/*
 * Exercises the KCP engine on a simulated clock, with no sockets involved. Some tests join two
 * engines by a faulty link and compare what arrives with what was sent; others capture the
 * datagrams of one engine, or feed it segments built by hand, and check header fields and result
 * codes. Send only queues fragments; they leave when Update reaches a flush point or Flush is
 * called, and Input takes in the peer's pushes and acknowledgements. Times are passed in as 32-bit
 * milliseconds, so the order and the clock values of the Update calls decide what each test sees.
 */
#include <gtest/gtest.h>
#include <random>

#include "KcpTestLink.h"
#include "net/Kcp.h"

namespace Vesk::Test {
namespace {

// Settings of the game's KCP channel.
void ChannelSettings(Kcp& k) {
    // No-delay on, a flush every 10 ms, fast resend after 2 skipping acknowledgements, and the
    // congestion window switched off.
    k.NoDelay(1, 10, 2, 1);
    k.WndSize(64, 64);
    // Has to follow NoDelay, which sets the minimum RTO itself: in the other order the 10 would be
    // overwritten by 30, as the nodelay_resets_min_rto case shows.
    k.SetMinRto(10);
}
// Leaves the construction defaults in place, so those rows of the table still have a function to
// call.
void DefaultSettings(Kcp&) {}

struct LossyCase {
    const char* name;
    LinkFaults faults;
    void (*configure)(Kcp&);
    // A start of 0xFFFFF000 leaves 4096 ms until the 32-bit clock wraps to 0, after which later
    // times are numerically smaller than earlier ones.
    uint32_t startClock;
    bool slowReader;  // B reads nothing for the first 20 s: its window closes and must reopen
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class KcpLossyLinkTest : public ::testing::TestWithParam<LossyCase> {};

// Every message, in both directions, arrives once, in order and byte-exact.
TEST_P(KcpLossyLinkTest, DeliversEveryMessageOnceInOrder) {
    const LossyCase& c = GetParam();
    KcpPair pair(c.faults, c.startClock);
    pair.Configure(c.configure);
    pair.readB = !c.slowReader;

    // Sharing the seed with the link faults gives each case the same messages on every run, so a
    // failure can be repeated.
    std::mt19937 rng(c.faults.seed);
    std::vector<Bytes> toB, toA;
    const int kMessages = 200;
    // Every tenth message to B may reach 6000 bytes, which takes 5 fragments of at most 1376. The
    // 1 + in each size keeps messages from being empty, since Send refuses those.
    for (int i = 0; i < kMessages; ++i) {
        // Mostly small messages, some of several fragments.
        size_t n = (i % 10 == 0) ? 1 + rng() % 6000 : 1 + rng() % 300;
        toB.push_back(RandomBytes(rng, n));
        toA.push_back(RandomBytes(rng, 1 + rng() % 300));
    }
    size_t queuedB = 0, queuedA = 0;
    uint32_t elapsed = 0;
    // The condition does work as well as testing for the end: each evaluation queues up to three
    // messages per side and advances the local time.
    bool done = pair.RunUntil(
        [&] {
            // Feed messages a few at a time, as a game would.
            for (int k = 0; k < 3 && queuedB < toB.size(); ++k)
                EXPECT_EQ(KcpPair::SendBytes(pair.a, toB[queuedB++]), 0);
            for (int k = 0; k < 3 && queuedA < toA.size(); ++k)
                EXPECT_EQ(KcpPair::SendBytes(pair.b, toA[queuedA++]), 0);
            // Must equal the step of 5 passed to RunUntil below, otherwise the slow reader would
            // wake at some time other than 20 s.
            elapsed += 5;
            if (c.slowReader && elapsed >= 20000) pair.readB = true;
            // Using >= lets the run finish even if a message was delivered twice; the exact size
            // checks after the drain then report it.
            return pair.gotB.size() >= toB.size() && pair.gotA.size() >= toA.size();
        },
        600000, 5);
    ASSERT_TRUE(done) << "B got " << pair.gotB.size() << "/" << toB.size() << ", A got " << pair.gotA.size() << "/"
                      << toA.size() << " (" << pair.ab.dropped << " of " << pair.ab.sent << " dropped A->B)";
    // Let duplicates and retransmissions still in flight land: nothing extra may surface.
    pair.RunUntil([] { return false; }, 3000, 5);
    // These stop the test on a mismatch, because the loops below index gotB and gotA by the number
    // of messages sent.
    ASSERT_EQ(pair.gotB.size(), toB.size());
    ASSERT_EQ(pair.gotA.size(), toA.size());
    for (size_t i = 0; i < toB.size(); ++i) ASSERT_EQ(pair.gotB[i], toB[i]) << "message " << i << " to B";
    for (size_t i = 0; i < toA.size(); ++i) ASSERT_EQ(pair.gotA[i], toA[i]) << "message " << i << " to A";
    // Zero means that nothing is queued and nothing awaits acknowledgement, so the last
    // acknowledgements got through as well.
    EXPECT_EQ(pair.a.WaitSnd(), 0);
    EXPECT_EQ(pair.b.WaitSnd(), 0);
    // Guards against a link that drops nothing by mistake: with losses configured, at least one
    // segment must have been resent after a timeout.
    if (c.faults.drop > 0) {
        EXPECT_GT(pair.a.TimeoutRetransmits() + pair.b.TimeoutRetransmits(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, KcpLossyLinkTest,
    ::testing::Values(LossyCase{"clean_default", {0, 0, 0, 1}, DefaultSettings, 0, false},
                      LossyCase{"lossy10_default", {0.10, 0.10, 0.10, 2}, DefaultSettings, 0, false},
                      LossyCase{"lossy30_default", {0.30, 0.20, 0.30, 3}, DefaultSettings, 0, false},
                      LossyCase{"lossy10_channel", {0.10, 0.10, 0.10, 4}, ChannelSettings, 0, false},
                      LossyCase{"lossy30_channel", {0.30, 0.30, 0.30, 5}, ChannelSettings, 0, false},
                      LossyCase{"lossy20_clock_wraps", {0.20, 0.10, 0.20, 6}, ChannelSettings, 0xFFFFF000u, false},
                      LossyCase{"slow_reader_window_probe", {0.10, 0.10, 0.10, 7}, DefaultSettings, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KcpEngineTest, TwoThousandBytesTravelAsFragmentsOf1376And624) {
    KcpPair pair;
    std::mt19937 rng(11);
    Bytes message = RandomBytes(rng, 2000);
    CaptureOutput capture;
    Kcp sender(121106, &capture, nullptr);
    sender.NoDelay(-1, -1, -1, 1);  // no congestion window: both fragments leave in the first flush
    ASSERT_EQ(KcpPair::SendBytes(sender, message), 0);
    // Send has already split the message, before any flush: the mtu of 1400 less the 24-byte
    // header leaves 1376 per fragment, and 2000 - 1376 = 624 remain.
    EXPECT_EQ(sender.WaitSnd(), 2);
    sender.Update(0);

    std::vector<WireSegment> pushes;
    for (const auto& d : capture.datagrams) {
        EXPECT_LE(d.size(), 1400u);
        for (auto& s : ParseDatagram(d))
            if (s.cmd == Kcp::IKCP_CMD_PUSH) pushes.push_back(s);
    }
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].len, 1376u);
    // The fragment number counts down to the end of the message: 1 means one more fragment
    // follows, 0 marks the last. The sequence number counts up independently of it.
    EXPECT_EQ(pushes[0].frg, 1u);
    EXPECT_EQ(pushes[0].sn, 0u);
    EXPECT_EQ(pushes[1].len, 624u);
    EXPECT_EQ(pushes[1].frg, 0u);
    EXPECT_EQ(pushes[1].sn, 1u);

    Kcp receiver(121106, nullptr, nullptr);
    for (const auto& d : capture.datagrams) ASSERT_EQ(receiver.Input(std::span<const uint8_t>(d)), 0);
    ASSERT_EQ(receiver.PeekSize(), 2000);
    // Much smaller than the message, so Receive has to grow it.
    ByteBuf out(16);
    ASSERT_EQ(receiver.Receive(out), 2000);
    EXPECT_EQ(ToBytes(out), message);
    EXPECT_EQ(receiver.Receive(out), -1);
}

// The largest message takes 255 fragments; it travels whole even though the receiver's window is
// only 32 segments, and the message behind it follows.
TEST(KcpEngineTest, LargestMessageIsAcceptedAndDeliveredOneByteMoreIsRefused) {
    KcpPair pair({0.10, 0.05, 0.10, 21});
    std::mt19937 rng(5);
    // 255 * 1376 is 350880 bytes, and the one extra byte would need a 256th fragment. Dropping
    // that byte again below gives the largest message that is accepted.
    Bytes tooBig = RandomBytes(rng, 255 * 1376 + 1);
    ByteBuf refused{std::span<const uint8_t>(tooBig)};
    EXPECT_EQ(pair.a.Send(refused), -2);
    EXPECT_EQ(refused.ReadableBytes(), static_cast<int32_t>(tooBig.size())) << "a refused message is not consumed";
    EXPECT_EQ(pair.a.WaitSnd(), 0);

    Bytes largest(tooBig.begin(), tooBig.end() - 1);
    ByteBuf accepted{std::span<const uint8_t>(largest)};
    ASSERT_EQ(pair.a.Send(accepted), 0);
    EXPECT_EQ(accepted.ReadableBytes(), 0);
    EXPECT_EQ(pair.a.WaitSnd(), 255);
    Bytes after = RandomBytes(rng, 100);
    // Queued behind 255 fragments, this shows that the big message does not leave the receiver's
    // queue stuck once it has been delivered.
    ASSERT_EQ(KcpPair::SendBytes(pair.a, after), 0);

    ASSERT_TRUE(pair.RunUntil([&] { return pair.gotB.size() >= 2; }, 600000, 5));
    EXPECT_EQ(pair.gotB[0].size(), 350880u);
    EXPECT_EQ(pair.gotB[0], largest);
    EXPECT_EQ(pair.gotB[1], after);
    EXPECT_LE(pair.b.ReceiveQueueSize(), 0u);
}

TEST(KcpEngineTest, EmptyMessageIsRefused) {
    Kcp k(1, nullptr, nullptr);
    // The capacity of 8 does not matter; Send goes by the readable bytes, and there are none.
    ByteBuf empty(8);
    EXPECT_EQ(k.Send(empty), -1);
    EXPECT_EQ(k.WaitSnd(), 0);
}

struct InputCase {
    const char* name;
    std::function<Bytes()> datagram;
    // 0 is accepted, -1 is a datagram too short or with a foreign conversation number, -2 a
    // declared length that does not fit, and -3 an unknown command.
    int32_t expected;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class KcpInputTest : public ::testing::TestWithParam<InputCase> {};

// A rejected datagram changes nothing: in particular the valid push it may carry is not taken.
TEST_P(KcpInputTest, ResultCodeAndNothingAppliedOnError) {
    const InputCase& c = GetParam();
    // Conversation 7 matches the segments of the table that are meant to be ours.
    Kcp k(7, nullptr, nullptr);
    k.Update(0);
    Bytes d = c.datagram();
    EXPECT_EQ(k.Input(std::span<const uint8_t>(d)), c.expected);
    if (c.expected != 0) {
        EXPECT_EQ(k.PeekSize(), -1);
        // PeekSize sees only a complete message ready for reading, so the buffer for segments
        // received ahead of their turn is checked separately.
        EXPECT_EQ(k.ReceiveBufferSize(), 0u);
        // The segments advertise a window of 5, so an engine that applied the header before
        // checking the whole datagram would show 5 here.
        EXPECT_EQ(k.GetRmtWnd(), Kcp::IKCP_WND_RCV) << "the window of a rejected datagram is not taken";
    } else {
        EXPECT_EQ(k.PeekSize(), 3);
    }
}

const Bytes kAbc = {'a', 'b', 'c'};

// Segment takes conversation, command, fragment, window, timestamp, sequence number, una and
// payload, plus an optional declared length that may contradict the payload. Known commands run
// from 81 to 84, so 80 and 85 probe both sides. Rows that put a good push before a bad segment
// show that the whole datagram is checked before any of it is applied.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, KcpInputTest,
    ::testing::Values(
        InputCase{"valid_push", [] { return Segment(7, 81, 0, 5, 0, 0, 0, kAbc); }, 0},
        InputCase{"trailing_bytes_below_a_header_are_ignored",
                  [] { return Concat(Segment(7, 81, 0, 5, 0, 0, 0, kAbc), Bytes(23, 0)); }, 0},
        InputCase{"empty", [] { return Bytes{}; }, -1},
        InputCase{"short_23_bytes",
                  [] {
                      // A push without payload is exactly the 24-byte header, so removing one byte
                      // leaves the longest input that is still too short.
                      Bytes s = Segment(7, 81, 0, 5, 0, 0, 0, {});
                      s.pop_back();
                      return s;
                  },
                  -1},
        InputCase{"other_conversation", [] { return Segment(8, 81, 0, 5, 0, 0, 0, kAbc); }, -1},
        InputCase{"other_conversation_first_then_ours",
                  [] { return Concat(Segment(8, 82, 0, 5, 0, 0, 0, {}), Segment(7, 81, 0, 5, 0, 0, 0, kAbc)); }, -1},
        InputCase{"ours_then_other_conversation",
                  [] { return Concat(Segment(7, 81, 0, 5, 0, 0, 0, kAbc), Segment(8, 82, 0, 5, 0, 0, 0, {})); }, -1},
        InputCase{"length_beyond_datagram", [] { return Segment(7, 81, 0, 5, 0, 0, 0, kAbc, 4); }, -2},
        InputCase{"negative_length", [] { return Segment(7, 81, 0, 5, 0, 0, 0, kAbc, 0x80000000u); }, -2},
        InputCase{"damaged_second_segment",
                  [] { return Concat(Segment(7, 81, 0, 5, 0, 0, 0, kAbc), Segment(7, 81, 0, 5, 0, 1, 0, kAbc, 9)); },
                  -2},
        InputCase{"unknown_command_80", [] { return Segment(7, 80, 0, 5, 0, 0, 0, kAbc); }, -3},
        InputCase{"unknown_command_85_after_valid",
                  [] { return Concat(Segment(7, 81, 0, 5, 0, 0, 0, kAbc), Segment(7, 85, 0, 5, 0, 1, 0, {})); }, -3}),
    [](const auto& info) { return std::string(info.param.name); });

// The header fields sit where peers expect them, little-endian.
TEST(KcpEngineTest, AcknowledgementEchoesTheSegmentOnTheWire) {
    CaptureOutput capture;
    Kcp k(0x01020304, &capture, nullptr);
    // The first Update flushes and sets the next flush to 1100; the push arriving in between is
    // acknowledged only then.
    k.Update(1000);
    Bytes push = Segment(0x01020304, 81, 0, 17, 0xAABBCCDD, 0, 0, kAbc);
    ASSERT_EQ(k.Input(std::span<const uint8_t>(push)), 0);
    k.Update(1100);
    ASSERT_EQ(capture.datagrams.size(), 1u);
    const Bytes& d = capture.datagrams[0];
    ASSERT_EQ(d.size(), 24u);
    // Lowest byte first: 0x01020304 starts with 04 and has 01 at offset 3.
    EXPECT_EQ(d[0], 0x04);
    EXPECT_EQ(d[3], 0x01);
    auto acks = ParseDatagram(d);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].conv, 0x01020304u);
    EXPECT_EQ(acks[0].cmd, Kcp::IKCP_CMD_ACK);
    // The peer's own timestamp comes back, not the local clock of 1100, so that the peer can work
    // out the round trip from it.
    EXPECT_EQ(acks[0].ts, 0xAABBCCDDu);
    EXPECT_EQ(acks[0].sn, 0u);
    // Sequence number 0 has arrived, so una names 1 as the next one expected.
    EXPECT_EQ(acks[0].una, 1u);
    EXPECT_EQ(acks[0].wnd, 31u) << "one of 32 receive slots holds the unread message";
    EXPECT_EQ(acks[0].len, 0u);
}

TEST(KcpEngineTest, ConstructionDefaults) {
    Kcp k(121106, nullptr, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(k.GetConv(), 121106u);
    EXPECT_EQ(k.GetMtu(), 1400u);
    EXPECT_EQ(k.GetMss(), 1376u);
    EXPECT_EQ(k.GetSndWnd(), 32u);
    EXPECT_EQ(k.GetRcvWnd(), 32u);
    EXPECT_EQ(k.GetRmtWnd(), 32u);
    EXPECT_EQ(k.GetRto(), 200u);
    EXPECT_EQ(k.GetMinRto(), 100u);
    EXPECT_EQ(k.GetInterval(), 100u);
    EXPECT_EQ(k.GetSsthresh(), 2u);
    EXPECT_EQ(k.DeadLink(), 10u);
    EXPECT_EQ(k.GetCwnd(), 0u);
    EXPECT_FALSE(k.GetNoDelay());
    EXPECT_FALSE(k.IsStream());
    EXPECT_EQ(k.GetNextUpdate(), 0u);
    EXPECT_EQ(k.GetUser(), reinterpret_cast<void*>(0x1234));
}

struct SettingCase {
    const char* name;
    std::function<int32_t(Kcp&)> call;
    int32_t result;
    // Each row states all six values, not just the one its call is about, so a setter that
    // disturbs another setting fails too.
    uint32_t interval, minRto, mtu, mss, sndWnd, rcvWnd;
    bool nodelay;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class KcpSettingsTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(KcpSettingsTest, ArgumentRules) {
    const SettingCase& c = GetParam();
    Kcp k(1, nullptr, nullptr);
    EXPECT_EQ(c.call(k), c.result);
    EXPECT_EQ(k.GetInterval(), c.interval);
    EXPECT_EQ(k.GetMinRto(), c.minRto);
    EXPECT_EQ(k.GetMtu(), c.mtu);
    EXPECT_EQ(k.GetMss(), c.mss);
    EXPECT_EQ(k.GetSndWnd(), c.sndWnd);
    EXPECT_EQ(k.GetRcvWnd(), c.rcvWnd);
    EXPECT_EQ(k.GetNoDelay(), c.nodelay);
}

// Intervals are clamped to 10..5000. A negative interval leaves the old one alone in NoDelay, but
// Interval(-3) is clamped up to 10. Switching no-delay on sets the minimum RTO to 30 and switching
// it off sets it to 100. The smallest mtu is 50, and the mss is always the mtu less 24, so 50
// gives 26.
INSTANTIATE_TEST_SUITE_P(
    Rules, KcpSettingsTest,
    ::testing::Values(
        SettingCase{"nodelay_on_interval_5", [](Kcp& k) { return k.NoDelay(1, 5, 2, 1); }, 0, 10, 30, 1400, 1376, 32,
                    32, true},
        SettingCase{"nodelay_off_interval_6000", [](Kcp& k) { return k.NoDelay(0, 6000, 0, 0); }, 0, 5000, 100, 1400,
                    1376, 32, 32, false},
        SettingCase{"nodelay_on_then_off",
                    [](Kcp& k) {
                        k.NoDelay(1, 20, -1, -1);
                        // Only the first argument acts here: the minimum RTO goes from 30 back to
                        // 100, while the -1 keeps the interval of 20 from the call before.
                        return k.NoDelay(0, -1, -1, -1);
                    },
                    0, 20, 100, 1400, 1376, 32, 32, false},
        SettingCase{"nodelay_negatives_change_nothing", [](Kcp& k) { return k.NoDelay(-1, -1, -1, -1); }, 0, 100, 100,
                    1400, 1376, 32, 32, false},
        SettingCase{"min_rto_after_nodelay",
                    [](Kcp& k) {
                        k.NoDelay(1, 10, 2, 1);
                        k.SetMinRto(10);
                        return 0;
                    },
                    0, 10, 10, 1400, 1376, 32, 32, true},
        SettingCase{"nodelay_resets_min_rto",
                    [](Kcp& k) {
                        k.SetMinRto(10);
                        return k.NoDelay(1, 10, 2, 1);
                    },
                    0, 10, 30, 1400, 1376, 32, 32, true},
        SettingCase{"interval_5", [](Kcp& k) { return k.Interval(5); }, 0, 10, 100, 1400, 1376, 32, 32, false},
        SettingCase{"interval_6000", [](Kcp& k) { return k.Interval(6000); }, 0, 5000, 100, 1400, 1376, 32, 32, false},
        SettingCase{"interval_negative", [](Kcp& k) { return k.Interval(-3); }, 0, 10, 100, 1400, 1376, 32, 32, false},
        SettingCase{"interval_in_range", [](Kcp& k) { return k.Interval(33); }, 0, 33, 100, 1400, 1376, 32, 32, false},
        SettingCase{"wndsize_sets_both", [](Kcp& k) { return k.WndSize(64, 128); }, 0, 100, 100, 1400, 1376, 64, 128,
                    false},
        SettingCase{"wndsize_below_one_unchanged", [](Kcp& k) { return k.WndSize(0, -5); }, 0, 100, 100, 1400, 1376, 32,
                    32, false},
        SettingCase{"wndsize_one_side", [](Kcp& k) { return k.WndSize(0, 48); }, 0, 100, 100, 1400, 1376, 32, 48,
                    false},
        SettingCase{"mtu_49_refused", [](Kcp& k) { return k.SetMtu(49); }, -1, 100, 100, 1400, 1376, 32, 32, false},
        SettingCase{"mtu_50", [](Kcp& k) { return k.SetMtu(50); }, 0, 100, 100, 50, 26, 32, 32, false},
        SettingCase{"mtu_576", [](Kcp& k) { return k.SetMtu(576); }, 0, 100, 100, 576, 552, 32, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A smaller mtu really bounds the datagrams and the fragment size.
TEST(KcpEngineTest, SmallerMtuBoundsDatagrams) {
    CaptureOutput capture;
    Kcp k(1, &capture, nullptr);
    k.NoDelay(-1, -1, -1, 1);
    // Has to come before the send, because Send cuts the message by the mss in force at that
    // moment, here 200 - 24 = 176.
    ASSERT_EQ(k.SetMtu(200), 0);
    std::mt19937 rng(3);
    ASSERT_EQ(KcpPair::SendBytes(k, RandomBytes(rng, 1000)), 0);
    EXPECT_EQ(k.WaitSnd(), 6);  // 1000 / 176 rounded up
    k.Update(0);
    ASSERT_FALSE(capture.datagrams.empty());
    size_t pushes = 0;
    for (const auto& d : capture.datagrams) {
        EXPECT_LE(d.size(), 200u);
        for (const auto& s : ParseDatagram(d)) pushes += s.cmd == Kcp::IKCP_CMD_PUSH;
    }
    EXPECT_EQ(pushes, 6u);
}

// A segment that is never acknowledged marks the link dead on its tenth transmission, not before.
TEST(KcpEngineTest, DeadLinkAfterTenTransmissions) {
    for (bool nodelay : {false, true}) {
        SCOPED_TRACE(nodelay ? "nodelay" : "normal");
        CaptureOutput capture;
        Kcp k(1, &capture, nullptr);
        if (nodelay) k.NoDelay(1, 10, 0, 1);
        ASSERT_EQ(KcpPair::SendBytes(k, Bytes{1, 2, 3}), 0);
        uint32_t transmissions = 0;
        // No acknowledgement is ever fed in, so each timeout leads to another transmission. The
        // limit of 600000 ms only keeps a broken engine from looping for ever, as the waits grow
        // longer each time.
        for (uint32_t now = 0; now < 600000 && transmissions < 10; now += 10) {
            k.Update(now);
            for (const auto& d : capture.datagrams)
                for (const auto& s : ParseDatagram(d))
                    if (s.cmd == Kcp::IKCP_CMD_PUSH) ++transmissions;
            // Without this the same datagram would be counted again on the next pass.
            capture.datagrams.clear();
            if (transmissions < 10) {
                ASSERT_EQ(k.State(), 0) << "after " << transmissions << " transmissions";
            }
        }
        EXPECT_EQ(transmissions, 10u);
        EXPECT_EQ(k.State(), -1);
    }
}

// Retransmission timeouts grow by the whole RTO normally and by half of it in no-delay mode.
TEST(KcpEngineTest, RetransmissionBackoff) {
    struct Case {
        bool nodelay;
        std::vector<uint32_t> gaps;  // between successive transmissions of the same segment
    };
    // With an RTO of 200, the first normal wait adds an eighth, 200 + 25 = 225, and later ones add
    // the full 200: 400, then 600. In no-delay mode there is no extra eighth and each step adds
    // 100: 200, 300, 400.
    for (const Case& c : {Case{false, {225, 400, 600}}, Case{true, {200, 300, 400}}}) {
        CaptureOutput capture;
        Kcp k(1, &capture, nullptr);
        // Both branches end with a 10 ms flush interval, so the two modes are measured with the
        // same precision.
        if (c.nodelay)
            k.NoDelay(1, 10, 0, 0);
        else
            k.Interval(10);
        ASSERT_EQ(KcpPair::SendBytes(k, Bytes{9}), 0);
        std::vector<uint32_t> sentAt;
        // Three gaps need four transmissions, hence the + 1. Stepping by 1 ms makes the recorded
        // times exact to the flush that sent them.
        for (uint32_t now = 0; now < 5000 && sentAt.size() < c.gaps.size() + 1; ++now) {
            k.Update(now);
            for (const auto& d : capture.datagrams)
                for (const auto& s : ParseDatagram(d))
                    if (s.cmd == Kcp::IKCP_CMD_PUSH) sentAt.push_back(now);
            capture.datagrams.clear();
        }
        ASSERT_EQ(sentAt.size(), c.gaps.size() + 1);
        // A resend waits for the next flush point after its timeout, so a gap may be off by up to
        // one interval: 225 can show up as 230.
        for (size_t i = 0; i < c.gaps.size(); ++i)
            EXPECT_NEAR(double(sentAt[i + 1] - sentAt[i]), double(c.gaps[i]), 10.0)
                << (c.nodelay ? "nodelay" : "normal") << " gap " << i;
    }
}

TEST(KcpEngineTest, CheckSchedulesTheNextUpdate) {
    Kcp k(1, nullptr, nullptr);
    EXPECT_EQ(k.Check(500), 500u) << "never updated: due at once";
    // Flushes at once and places the next flush one default interval of 100 ms later.
    k.Update(1000);
    EXPECT_EQ(k.Check(1000), 1100u) << "idle: the next flush";
    EXPECT_EQ(k.Check(1040), 1100u);
    EXPECT_EQ(k.Check(1100), 1100u);
    ASSERT_EQ(KcpPair::SendBytes(k, Bytes{1}), 0);
    k.Update(1100);
    // Sent at 1100 with rto 200 + rto/8: the flush at 1200 comes first.
    EXPECT_EQ(k.Check(1150), 1200u);
    // A jump of 10 s or more resets the schedule to now.
    EXPECT_EQ(k.Check(1100 + 20000), 1100u + 20000u);
    // The subtraction wraps below zero to 4294948396 as a 32-bit clock value; it must count as a
    // jump back of 20 s, not as a time far ahead.
    EXPECT_EQ(k.Check(1100 - 20000), 1100u - 20000u);
}

// A clock that jumps back by 10 s or more restarts the flush schedule instead of stalling until
// the clock has caught up again.
TEST(KcpEngineTest, ClockJumpBackRestartsTheFlushSchedule) {
    CaptureOutput capture;
    Kcp k(1, &capture, nullptr);
    k.Update(100000);
    ASSERT_EQ(KcpPair::SendBytes(k, Bytes{1}), 0);
    // The schedule pointed at 100100, but the clock now reads 70000. As the jump exceeds 10 s, the
    // message goes out in this very call and the next flush moves to 70100.
    k.Update(100000 - 30000);
    EXPECT_EQ(capture.datagrams.size(), 1u);
    capture.datagrams.clear();
    ASSERT_EQ(KcpPair::SendBytes(k, Bytes{2}), 0);
    k.Update(100000 - 30000 + 50);  // the restarted schedule holds: next flush at +100
    EXPECT_EQ(capture.datagrams.size(), 0u);
}

TEST(KcpEngineTest, StreamModeDeliversTheBytesInOrder) {
    KcpPair pair({0.1, 0.1, 0.1, 31});
    pair.Configure([](Kcp& k) {
        k.SetStream(true);
        k.NoDelay(1, 10, 2, 1);
    });
    std::mt19937 rng(8);
    Bytes all;
    for (int i = 0; i < 50; ++i) {
        Bytes m = RandomBytes(rng, 1 + rng() % 900);
        all.insert(all.end(), m.begin(), m.end());
        ASSERT_EQ(KcpPair::SendBytes(pair.a, m), 0);
    }
    // Each write is at most 900 bytes and would take a segment of its own in message mode, making
    // 50. Packed together, even the worst case of 45000 bytes fits in 33 segments of 1376.
    EXPECT_LT(pair.a.WaitSnd(), 50) << "stream mode packs small writes into shared segments";
    size_t got = 0;
    ASSERT_TRUE(pair.RunUntil(
        [&] {
            // The condition runs once per step and sums all pieces afresh, so the total has to
            // start from zero each time.
            got = 0;
            for (auto& m : pair.gotB) got += m.size();
            return got >= all.size();
        },
        600000, 5));
    // Stream mode does not keep the boundaries between writes, so only the joined bytes can be
    // compared, not the single pieces.
    Bytes joined;
    for (auto& m : pair.gotB) joined.insert(joined.end(), m.begin(), m.end());
    EXPECT_EQ(joined, all);
}

// A peer's empty push surfaces as an empty message and does not block what follows it.
TEST(KcpEngineTest, EmptyPushFromPeerIsAZeroLengthMessage) {
    Kcp k(7, nullptr, nullptr);
    k.Update(0);
    Bytes d = Concat(Segment(7, 81, 0, 5, 0, 0, 0, {}), Segment(7, 81, 0, 5, 0, 1, 0, kAbc));
    ASSERT_EQ(k.Input(std::span<const uint8_t>(d)), 0);
    ByteBuf out;
    // 0 says that an empty message is waiting, while -1 would say that there is none. Receive must
    // still be called to take it off the queue.
    EXPECT_EQ(k.PeekSize(), 0);
    EXPECT_EQ(k.Receive(out), 0);
    EXPECT_EQ(k.Receive(out), 3);
}

// An incomplete multi-fragment message is reported as such, not as nothing.
TEST(KcpEngineTest, ReceiveOfIncompleteMessage) {
    Kcp k(7, nullptr, nullptr);
    k.Update(0);
    // Fragment number 1 announces one more fragment, so the three bytes already here may not be
    // handed out yet.
    Bytes first = Segment(7, 81, 1, 5, 0, 0, 0, kAbc);
    ASSERT_EQ(k.Input(std::span<const uint8_t>(first)), 0);
    ByteBuf out;
    // PeekSize answers -1 both for an empty queue and for an incomplete message; Receive tells
    // them apart with -1 and -2.
    EXPECT_EQ(k.PeekSize(), -1);
    EXPECT_EQ(k.Receive(out), -2);
    // Next sequence number and fragment number 0: this completes the message, and both payloads
    // come out as one of 6 bytes.
    Bytes second = Segment(7, 81, 0, 5, 0, 1, 0, kAbc);
    ASSERT_EQ(k.Input(std::span<const uint8_t>(second)), 0);
    EXPECT_EQ(k.Receive(out), 6);
    EXPECT_EQ(ToBytes(out), (Bytes{'a', 'b', 'c', 'a', 'b', 'c'}));
}

}  // namespace

// The sequence numbers of the pushes in `datagrams` (and clears them).
std::vector<uint32_t> PushedSns(CaptureOutput& out) {
    // Keeps wire order and repeats, so a segment sent twice since the last call appears twice.
    std::vector<uint32_t> sns;
    for (const Bytes& d : out.datagrams)
        for (const WireSegment& s : ParseDatagram(d))
            if (s.cmd == Kcp::IKCP_CMD_PUSH) sns.push_back(s.sn);
    out.datagrams.clear();
    return sns;
}

// sn acknowledges that one segment, una everything below it. The window of 64 keeps the sender
// from being held back by its peer.
Bytes Ack(uint32_t sn, uint32_t una) { return Segment(7, Kcp::IKCP_CMD_ACK, 0, 64, 0, sn, una, {}); }

// Acknowledgements out of order retire their segments at once (they are never sent again and no
// longer count as waiting), while una moves only over an unbroken run.
TEST(KcpEngineTest, OutOfOrderAcknowledgementsRetireTheirSegments) {
    CaptureOutput out;
    Kcp k(7, &out, nullptr);
    // With the congestion window off and send windows of 64, the six small messages can all leave
    // in the single flush at 10.
    ChannelSettings(k);
    k.Update(0);
    for (uint8_t i = 0; i < 6; ++i) {
        ByteBuf m;
        m.WriteByte(i);
        ASSERT_EQ(k.Send(m), 0);
    }
    k.Update(10);
    ASSERT_EQ(PushedSns(out), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));

    // una stays 0 in each of these, so the segments can be retired only by their own sequence
    // numbers.
    for (uint32_t sn : {4u, 2u, 3u, 3u}) ASSERT_EQ(k.Input(Ack(sn, 0)), 0);
    EXPECT_EQ(k.WaitSnd(), 3) << "2, 3 and 4 are done; the repeated ack of 3 changes nothing";
    EXPECT_EQ(k.GetSndUna(), 0u);

    // Past every timeout: only what is still unacknowledged goes again.
    k.Update(1000);
    // 2, 3 and 4 stay away although their timeouts have passed as well, which shows that they
    // really left the send buffer.
    EXPECT_EQ(PushedSns(out), (std::vector<uint32_t>{0, 1, 5}));

    ASSERT_EQ(k.Input(Ack(1, 0)), 0);
    EXPECT_EQ(k.GetSndUna(), 0u) << "0 is still missing";
    ASSERT_EQ(k.Input(Ack(0, 0)), 0);
    // With 0 gone, the oldest segment still outstanding is 5; 1 to 4 had been retired one by one
    // before.
    EXPECT_EQ(k.GetSndUna(), 5u) << "una jumps over the segments acknowledged before";
    EXPECT_EQ(k.WaitSnd(), 1);
    // Nothing remains in flight after this, so una moves up to 6, the next number to be sent.
    ASSERT_EQ(k.Input(Ack(5, 6)), 0);
    EXPECT_EQ(k.WaitSnd(), 0);
    EXPECT_EQ(k.GetSndUna(), 6u);
}

// Flush(current) sends at once, stamped with that clock, whatever the flush schedule; Idle tells
// when a flush would have nothing to do.
TEST(KcpEngineTest, FlushAtAClockAndIdle) {
    CaptureOutput out;
    Kcp k(7, &out, nullptr);
    ChannelSettings(k);
    // Nothing is queued, yet the engine is not idle until a first flush has started its schedule.
    EXPECT_FALSE(k.Idle()) << "never flushed";
    k.Update(100);
    EXPECT_TRUE(k.Idle());

    ByteBuf m;
    m.WriteByte(1);
    k.Send(m);
    EXPECT_FALSE(k.Idle());
    k.Update(103);  // the next flush point is 110
    EXPECT_TRUE(out.datagrams.empty());
    k.Flush(104);
    ASSERT_EQ(out.datagrams.size(), 1u);
    auto segs = ParseDatagram(out.datagrams[0]);
    ASSERT_EQ(segs.size(), 1u);
    // The stamp is the clock given to Flush, not the 103 of the last Update nor the scheduled 110.
    EXPECT_EQ(segs[0].ts, 104u);
    EXPECT_FALSE(k.Idle()) << "waiting for its acknowledgement";
    ASSERT_EQ(k.Input(Ack(0, 1)), 0);
    EXPECT_TRUE(k.Idle());

    // A push from the peer leaves an acknowledgement to send.
    ASSERT_EQ(k.Input(Segment(7, Kcp::IKCP_CMD_PUSH, 0, 64, 5, 0, 1, Bytes{9})), 0);
    EXPECT_FALSE(k.Idle());
    // Sending the acknowledgement is enough to become idle again, since acknowledgements are not
    // themselves acknowledged.
    k.Flush(105);
    EXPECT_TRUE(k.Idle());
}

}  // namespace Vesk::Test
