/*
 * Tests the two TCP channel kinds against the dev server and against a raw socket server that can
 * send bytes no proper peer would. The tests cover round trips, a server that disappears, a
 * refused connect, a broken length prefix and the dev server's own receive buffers. One further
 * test needs no connection and checks how the network component keeps channels by name. Channel
 * results show up in NetWorld only as frames are stepped, so assertions on them follow a
 * StepUntil.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

TEST(ChannelTcp, BothKindsRoundTripAndSeeTheServerGo) {
    for (auto type : {ServiceType::Tcp, ServiceType::TcpWithSyncReceive}) {
        SCOPED_TRACE(ToString(type));
        // Held in an optional so that the test can destroy the server midway with reset() while
        // the channel and world live on; in_place builds it there without a move.
        std::optional<DevServer> server(std::in_place, QuietDevServer(&DevServerOptions::tcpPort));
        ASSERT_TRUE(server->Start());
        NetWorld world;
        auto h = world.MakeHelper();
        auto channel = world.network->CreateNetworkChannel("tcp", type, h);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->GetServiceType(), type);
        EXPECT_EQ(channel->HeartBeatInterval(), 30.0f);
        channel->Connect("127.0.0.1", server->TcpPort(), 42);
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
        // any_cast throws unless the stored type matches exactly, so this also checks that the int
        // passed to Connect came back as an int.
        EXPECT_EQ(std::any_cast<int>(world.connectUserData), 42);

        // The samples cover an empty body, both ids at the 16-bit maximum with a negative proto,
        // and a body of 100000 bytes.
        const std::vector<Received> sent = {
            {1, 2, 3, {}},
            {65535, 65535, -1, Bytes({1, 2, 3})},
            {7, 8, 9, std::vector<uint8_t>(100000, 0x42)},
        };
        SendAll(*h, sent);
        ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == sent.size(); }));
        ExpectReceived(world.received, sent);
        EXPECT_EQ(channel->ReceivedPacketCount(), 3);

        server.reset();  // the server goes away: an ordinary close
        ASSERT_TRUE(world.StepUntil([&] { return world.closed == 1; }));
        EXPECT_FALSE(channel->Connected());
        EXPECT_TRUE(world.errors.empty());
    }
}

TEST(ChannelTcp, ConnectRefusedIsErrorThree) {
    // The port belonged to a server that is gone, so nothing listens there and the connect is
    // refused.
    const int port = JustFreedPort(&DevServerOptions::tcpPort, &DevServer::TcpPort);
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel = world.network->CreateNetworkChannel("tcp", ServiceType::Tcp, h);
    channel->Connect("127.0.0.1", port);
    ASSERT_TRUE(world.StepUntil([&] { return !world.errors.empty(); }));
    EXPECT_EQ(world.errors[0].code, 3);
    EXPECT_FALSE(world.errors[0].message.empty());
    EXPECT_EQ(world.connected, 0);
}

TEST(NetworkComponentTest, CreateGetDestroyAndNames) {
    NetWorld world;
    auto h = world.MakeHelper();
    auto a = world.network->CreateNetworkChannel("a", ServiceType::UDP, h);
    ASSERT_TRUE(a);
    EXPECT_TRUE(world.network->HasNetworkChannel("a"));
    EXPECT_EQ(world.network->GetNetworkChannel("a"), a);
    // The second request differs in kind and helper, yet the name alone decides: the result is
    // null and the first channel stays registered.
    EXPECT_FALSE(world.network->CreateNetworkChannel("a", ServiceType::Tcp, world.MakeHelper())) << "names are unique";
    // A value outside the known kinds gives null as well, and "z" is not registered, which is why
    // the count below is still 1.
    EXPECT_FALSE(world.network->CreateNetworkChannel("z", static_cast<ServiceType>(9), world.MakeHelper()));
    EXPECT_EQ(world.network->NetworkChannelCount(), 1u);
    EXPECT_TRUE(world.network->DestroyNetworkChannel("a"));
    // The test's own shared pointer keeps the channel alive after the component drops it, so its
    // state can still be inspected.
    EXPECT_TRUE(a->IsShutDown());
    // Destroying the channel also clears the helper's back pointer, so a helper that outlives its
    // channel does not point at it.
    EXPECT_EQ(h->mNetworkChannel, nullptr);
    EXPECT_FALSE(world.network->DestroyNetworkChannel("a"));
}

namespace {

// A TCP "server" that accepts one client, sends it `bytes` and holds the connection until the
// test ends.
class RawTcpServer {
public:
    // Port 0 lets the system choose a free port. The acceptor is already listening when the
    // constructor returns, so a client may connect before the thread reaches accept().
    explicit RawTcpServer(std::vector<uint8_t> bytes)
        : m_Acceptor(m_Io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        m_Thread = std::thread([this, bytes = std::move(bytes)] {
            boost::system::error_code ec;
            m_Socket = m_Acceptor.accept(ec);
            if (!ec) boost::asio::write(m_Socket, boost::asio::buffer(bytes), ec);
        });
    }
    // The thread ends once a client has been accepted and the bytes are written, so a test has to
    // connect before the server goes out of scope.
    ~RawTcpServer() { m_Thread.join(); }
    int Port() const { return m_Acceptor.local_endpoint().port(); }

private:
    // Declared first because the acceptor and socket are built on it, and members are destroyed in
    // reverse order, so it also outlives them.
    boost::asio::io_context m_Io;
    boost::asio::ip::tcp::acceptor m_Acceptor;
    // A member rather than a local of the thread, so the connection stays open after the thread
    // function returns. The client therefore sees silence after the bytes, not a close.
    boost::asio::ip::tcp::socket m_Socket{m_Io};
    std::thread m_Thread;
};

}  // namespace

// After a length prefix that cannot be framed, the stream's framing is lost: the error is raised
// once and nothing more is read, in both kinds.
TEST(ChannelTcp, BadLengthPrefixEndsReceivingOnce) {
    for (auto type : {ServiceType::Tcp, ServiceType::TcpWithSyncReceive}) {
        SCOPED_TRACE(ToString(type));
        // The stream is a good packet, a bad prefix and another good packet. Only the first may be
        // delivered, and the last one shows whether reading went on.
        auto bytes = WirePacket(1, 2, 3, Bytes({4}));
        // Read as a big-endian signed number, these four bytes are -16, which cannot be a body
        // length.
        for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xF0}) bytes.push_back(b);
        for (auto b : WirePacket(5, 6, 7, Bytes({8}))) bytes.push_back(b);
        RawTcpServer server(bytes);
        NetWorld world;
        auto [h, channel] = world.MakeChannel("tcp", type);
        channel->Connect("127.0.0.1", server.Port());
        ASSERT_TRUE(world.StepUntil([&] { return !world.errors.empty(); }));
        // Fifty further frames would reveal a repeated error or the packet 5, 6, 7 if the channel
        // were still reading.
        for (int i = 0; i < 50; ++i) world.Step(0.016f);
        ASSERT_EQ(world.errors.size(), 1u);
        EXPECT_EQ(world.errors[0].code, 7);
        EXPECT_EQ(world.errors[0].message, "Packet header is invalid.");
        ASSERT_EQ(world.received.size(), 1u);
        EXPECT_EQ(world.received[0].cli, 1);
        channel->Close();
    }
}

// The dev server's TCP echo: a header announcing 16 MiB costs a buffer of what has arrived, and
// a packet sent in small pieces still comes back whole.
TEST(ChannelTcp, DevServerGrowsBuffersWithArrivingBytes) {
    DevServer server(QuietDevServer(&DevServerOptions::tcpPort));
    ASSERT_TRUE(server.Start());
    namespace asio = boost::asio;
    asio::io_context io;
    const int clients = 40;
    // The sockets are kept here so that all 40 connections stay open while the buffers are
    // measured.
    std::vector<asio::ip::tcp::socket> promises;
    for (int i = 0; i < clients; ++i) {
        promises.emplace_back(io);
        promises.back().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.TcpPort())});
        const uint8_t header[4] = {0x01, 0x00, 0x00, 0x00};  // 16 MiB, never sent
        asio::write(promises.back(), asio::buffer(header));
    }
    // Every session has read its header and offered its first body buffer.
    ASSERT_TRUE(WaitUntil([&] { return server.TcpReceiveBufferBytes() >= clients * 64u * 1024; }));
    EXPECT_LE(server.TcpReceiveBufferBytes(), clients * 256u * 1024);

    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.TcpPort())});
    const auto packet = WirePacket(1, 2, 3, std::vector<uint8_t>(300000, 0x5A));
    // The packet is 300000 + 10 = 300010 bytes, so this makes 42 writes of 7000 bytes and a last
    // one of 6010; min() keeps that one inside the vector.
    for (size_t at = 0; at < packet.size(); at += 7000)
        asio::write(client, asio::buffer(packet.data() + at, std::min<size_t>(7000, packet.size() - at)));
    timeval tv{20, 0};
    setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> echo(packet.size());
    boost::system::error_code ec;
    // asio::read returns only when the whole buffer is filled or an error occurs, so an echo
    // arriving in pieces is still compared as one packet.
    asio::read(client, asio::buffer(echo), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(echo, packet);
}
