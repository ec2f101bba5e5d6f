/*
 * Tests the WebSocket channel, plain and over TLS, from URL parsing to connecting, message checks
 * and closing. The dev server covers ordinary traffic, a scripted server on its own thread sends
 * messages the dev server would not, and a certificate made on the spot lets the TLS test choose
 * whom to trust. A binary message may carry several packets but is accepted or refused as a whole.
 * As in the other channel tests, events reach NetWorld while frames are stepped, so the tests step
 * until an expected event and then a few frames more to catch unwanted ones.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <thread>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"
#include "framework/CaptureLogSink.h"
#include "framework/SettingComponent.h"
#include "net/WssNetworkChannel.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// A self-signed certificate for 127.0.0.1 and localhost, written as PEM files.
struct SelfSignedCert {
    std::filesystem::path cert, key;

    // Builds the certificate in memory, signs it with its own key and writes both files. The
    // signature covers all the other fields, so signing has to come after the last of them is set.
    explicit SelfSignedCert(const TempDir& dir) {
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x = X509_new();
        // X.509 versions are stored one lower than their name, so 2 means version 3, the one that
        // allows extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Valid from an hour ago until a day from now; the margin at the start keeps a small clock
        // difference from making it "not yet valid".
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
        X509_set_pubkey(x, pkey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vesk test"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, which together with signing by its own key makes
        // the certificate self-signed.
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject, matching the self-signed setup,
        // for extensions whose values are derived from either.
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x, ext, -1);
            // X509_add_ext stores a copy, so the extension made here still has to be freed.
            X509_EXTENSION_free(ext);
        }
        X509_sign(x, pkey, EVP_sha256());
        FILE* f = fopen(cert.c_str(), "w");
        PEM_write_X509(f, x);
        fclose(f);
        f = fopen(key.c_str(), "w");
        // Without a cipher or passphrase the key is written unencrypted, so the server can load it
        // without asking for a password.
        PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        fclose(f);
        X509_free(x);
        EVP_PKEY_free(pkey);
    }
};

// A WebSocket server that accepts one client, sends the scripted messages and then reads
// until the client goes, or closes the connection itself.
class ScriptedWsServer {
public:
    struct Message {
        bool text;
        std::vector<uint8_t> bytes;
    };

    // The acceptor listens before the thread starts, so Port() is usable and a client can connect
    // as soon as the constructor returns. The script is moved into the thread, which then shares
    // no message data with the test.
    explicit ScriptedWsServer(std::vector<Message> script, bool closeAfter = false)
        : m_Acceptor(m_Io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        m_Thread = std::thread([this, script = std::move(script), closeAfter] {
            // An exception leaving a thread function would end the whole test program, so a client
            // that drops out during the handshake or a write is caught here and just ends the
            // script.
            try {
                tcp::socket socket = m_Acceptor.accept();
                timeval tv{20, 0};  // bounded: a failing test must not hang here
                setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                websocket::stream<tcp::socket> ws(std::move(socket));
                ws.accept();
                for (const auto& m : script) {
                    // Sets whether the next write goes out as a text or a binary message, so it
                    // has to come before that write.
                    ws.text(m.text);
                    ws.write(asio::buffer(m.bytes));
                }
                beast::flat_buffer buffer;
                boost::system::error_code ec;
                // Sends the close itself. Otherwise `ec` is still clear and the loop below reads
                // on, which also lets Beast answer the client's close, until a read fails.
                if (closeAfter) ws.close(websocket::close_code::going_away, ec);
                while (!ec) ws.read(buffer, ec);
            } catch (const std::exception&) {
            }
        });
    }
    // Waits for the thread, which ends when its client goes away, so a test needs to have
    // connected to the server and left it.
    ~ScriptedWsServer() { m_Thread.join(); }
    int Port() const { return m_Acceptor.local_endpoint().port(); }

private:
    asio::io_context m_Io;
    tcp::acceptor m_Acceptor;
    std::thread m_Thread;
};

}  // namespace

TEST(ChannelWs, PacketsRoundTripAsOneMessageEach) {
    DevServer server(QuietDevServer(&DevServerOptions::wsPort));
    ASSERT_TRUE(server.Start());
    NetWorld world;
    // Created before Connect because the warning is checked right after that call, without
    // stepping a frame.
    ScopedLogCapture cap;
    auto [h, channel] = world.MakeChannel("ws", ServiceType::WS);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetServiceType(), ServiceType::WSS) << "both WebSocket kinds report 5";
    EXPECT_EQ(channel->HeartBeatInterval(), 30.0f);
    channel->Connect("127.0.0.1", server.WsPort(), std::string("ws-user"));
    EXPECT_TRUE(cap->Contains(LogLevel::Warning, "websocket ws"));
    ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
    EXPECT_EQ(std::any_cast<std::string>(world.connectUserData), "ws-user");
    h->SendMessage(1, 2, 3, {});
    h->SendMessage(65535, 0, -1, Bytes({'x', 'y', 'z'}));
    ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == 2; }));
    EXPECT_EQ(world.received[0].cli, 1);
    EXPECT_TRUE(world.received[0].data.empty());
    EXPECT_EQ(world.received[1].cli, 65535);
    EXPECT_EQ(world.received[1].proto, -1);
    EXPECT_EQ(world.received[1].data, Bytes({'x', 'y', 'z'}));

    // A close by the client raises no closed notification.
    channel->Close();
    ASSERT_TRUE(world.StepUntil([&] { return !channel->Connected(); }));
    // The extra frames give an unwanted closed notification the chance to arrive before the count
    // is checked.
    for (int i = 0; i < 5; ++i) world.Step();
    EXPECT_EQ(world.closed, 0);
    EXPECT_TRUE(world.errors.empty());
}

TEST(ChannelWs, ConnectByDomainResolvesTheName) {
    DevServer server(QuietDevServer(&DevServerOptions::wsPort));
    ASSERT_TRUE(server.Start());
    NetWorld world;
    ScopedLogCapture cap;
    auto [h, channel] = world.MakeChannel("ws", ServiceType::WS);
    channel->ConnectByDomain("localhost", server.WsPort());
    EXPECT_TRUE(cap->Contains(LogLevel::Warning, "websocket ws:localhost:" + std::to_string(server.WsPort())));
    ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1 || !world.errors.empty(); }));
    // The wait can also end by running out of time with no error recorded, so the message is read
    // only if there is one.
    ASSERT_EQ(world.connected, 1) << (world.errors.empty() ? "" : world.errors[0].message);
    h->SendMessage(4, 5, 6, Bytes({1}));
    ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == 1; }));
}

TEST(ChannelWs, BadMessagesFromTheServer) {
    // Each message is there for one reaction, and all but the last leave the connection open. In
    // the second, 6 bytes of numbers and 15 of data make 21 where the prefix says 20. The valid
    // packet near the end proves that the four bad ones before it did not stop the channel.
    ScriptedWsServer server({
        {true, Bytes("hello")},
        {false, WirePacket(1, 2, 3, std::vector<uint8_t>(15), 20)},  // says 20, carries 21
        {false, Bytes({0, 0})},
        {false, Bytes({0, 0, 0, 0})},  // length 0: the helper cannot read a body
        {false, WirePacket(7, 8, 9, Bytes({1, 2, 3}))},
        {false, {}},  // an empty message closes the channel
    });
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel = world.network->CreateNetworkChannel("ws", ServiceType::WS, h);
    channel->Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
    // The empty message comes last in the script, so once the channel is no longer connected
    // everything before it has been received.
    ASSERT_TRUE(world.StepUntil([&] { return !channel->Connected(); }));
    for (int i = 0; i < 5; ++i) world.Step();
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_EQ(world.errors[0].code, 4);
    EXPECT_EQ(world.errors[0].socketErrorCode, -1);
    EXPECT_EQ(world.errors[0].message, "receive text message");
    // The text message is missing from this list because it is reported as a channel error
    // instead. The zero length matches the empty body, so it passes the size check and fails only
    // when the packet is read.
    EXPECT_EQ(world.customErrors, (std::vector<std::string>{"ws receive want size:20 not equal actual size 21",
                                                            "ws receive byte < 4", "DeserializePacket error"}));
    ASSERT_EQ(world.received.size(), 1u);
    EXPECT_EQ(world.received[0].data, Bytes({1, 2, 3}));
    EXPECT_EQ(world.closed, 1) << "the empty message closed the channel: the game is told once";
}

TEST(ChannelWs, ServerCloseIsReportedOnce) {
    // With `closeAfter` set the server starts the close right behind its only message, so the
    // packet and the close reach the client close together.
    ScriptedWsServer server({{false, WirePacket(7, 8, 9, Bytes({1}))}}, true);
    NetWorld world;
    auto [h, channel] = world.MakeChannel("ws", ServiceType::WS);
    channel->Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(world.StepUntil([&] { return world.closed == 1; }));
    for (int i = 0; i < 5; ++i) world.Step();
    EXPECT_EQ(world.closed, 1);
    EXPECT_TRUE(world.errors.empty());
    EXPECT_FALSE(channel->Connected());
    ASSERT_EQ(world.received.size(), 1u) << "what arrived before the close still reaches the game";
}

// What the channel sends, several packets in one message, is what it accepts back.
TEST(ChannelWs, MessagesOfSeveralPackets) {
    // Joins packets into the bytes of one message without adding anything between them; their own
    // length prefixes are the only boundaries.
    auto concat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    ScriptedWsServer server({
        {false, concat({WirePacket(1, 0, 0, Bytes({1})), WirePacket(2, 0, 0, {}), WirePacket(3, 0, 0, Bytes({3}))})},
        // The lengths do not add up: nothing of it is delivered.
        {false, concat({WirePacket(4, 0, 0, Bytes({4})), Bytes({0, 0, 0, 9, 1})})},
        // The lengths add up but a piece is no packet: refused as a whole as well.
        {false, concat({WirePacket(5, 0, 0, Bytes({5})), Bytes({0, 0, 0, 1, 1})})},
        {false, WirePacket(6, 0, 0, {})},
    });
    NetWorld world;
    auto [h, channel] = world.MakeChannel("ws", ServiceType::WS);
    channel->Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(world.StepUntil([&] { return !world.received.empty() && world.received.back().cli == 6; }));
    std::vector<int> clis;
    for (auto& r : world.received) clis.push_back(r.cli);
    // Clis 4 and 5 are well-formed packets but share a message with a bad piece, so neither may
    // appear.
    EXPECT_EQ(clis, (std::vector<int>{1, 2, 3, 6}));
    // Both refused messages are 11 + 5 = 16 bytes, 12 after the first prefix, and that prefix says
    // 7. The report names the first length even when a later piece is the one at fault.
    EXPECT_EQ(world.customErrors, (std::vector<std::string>{"ws receive want size:7 not equal actual size 12",
                                                            "ws receive want size:7 not equal actual size 12"}));
    // Only four packets were delivered, so this counter is not a count of deliveries: the two
    // refused messages are included as well.
    EXPECT_EQ(channel->ReceivedPacketCount(), 6);
    // The server's thread reads until its client leaves and its destructor joins that thread, so
    // this close lets the test finish.
    channel->Close();
}

TEST(ChannelWs, SecureChannelVerifiesTheServer) {
    TempDir dir;
    // One certificate and one server serve all three cases; only the client's TLS options change
    // between them.
    SelfSignedCert cert(dir);
    auto o = QuietDevServer(&DevServerOptions::wssPort);
    o.tlsCertFile = cert.cert.string();
    o.tlsKeyFile = cert.key.string();
    DevServer server(o);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    struct Case {
        const char* name;
        WebSocketTlsOptions tls;
        bool connects;
    };
    // The server presents the same self-signed certificate each time. Default options do not trust
    // it, naming it as the CA file does, and turning verification off skips the question.
    const Case cases[] = {
        {"system trust store only", {}, false},
        {"test CA file", {true, cert.cert.string()}, true},
        {"verification off", {false, ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetWorld world;
        auto h = world.MakeHelper();
        // The static cast does no check of its own and relies on the WSS kind being created as
        // this class.
        auto channel = std::static_pointer_cast<WssNetworkChannel>(
            world.network->CreateNetworkChannel("wss", ServiceType::WSS, h));
        ASSERT_TRUE(channel->IsTls());
        // Set before Connect, since the handshake that uses these options begins there.
        channel->TlsOptions = c.tls;
        channel->Connect("127.0.0.1", server.WssPort());
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1 || !world.errors.empty(); }));
        if (!c.connects) {
            ASSERT_EQ(world.errors.size(), 1u);
            EXPECT_EQ(world.errors[0].code, 3);
            // Code 3 is also what a refused connection gives, so the text is checked to make sure
            // that the certificate was the reason.
            EXPECT_NE(world.errors[0].message.find("certificate"), std::string::npos) << world.errors[0].message;
            EXPECT_FALSE(channel->Connected());
            continue;
        }
        ASSERT_EQ(world.connected, 1) << (world.errors.empty() ? "" : world.errors[0].message);
        h->SendMessage(9, 9, 9, Bytes({'t', 'l', 's'}));
        ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == 1; }));
        EXPECT_EQ(world.received[0].data, Bytes({'t', 'l', 's'}));
    }
}

TEST(ChannelWs, CaFileComesFromTheSettings) {
    NetWorld world;
    // Added to the scene's first root, where the network component can find it; the values are
    // stored before the channel is created because they are expected in its options from the
    // start.
    auto* settings = world.scene.roots()[0]->AddComponent<SettingComponent>();
    TempDir dir;
    settings->Load(dir / "settings.json");
    // The file does not have to exist: no connection is made and the path is only compared.
    settings->SetString(std::string(WssNetworkChannel::CaFileSetting), "/some/ca.pem");
    settings->SetBool(std::string(WssNetworkChannel::VerifyPeerSetting), false);
    auto channel = std::static_pointer_cast<WssNetworkChannel>(
        world.network->CreateNetworkChannel("wss", ServiceType::WSS, world.MakeHelper()));
    EXPECT_EQ(channel->TlsOptions.caFile, "/some/ca.pem");
    EXPECT_FALSE(channel->TlsOptions.verifyPeer);
    auto plain = std::static_pointer_cast<WssNetworkChannel>(
        world.network->CreateNetworkChannel("ws", ServiceType::WS, world.MakeHelper()));
    // The WS kind uses the same class, and the kind given at creation decides whether it is
    // secure.
    EXPECT_FALSE(plain->IsTls());
}

TEST(ChannelWs, ConnectRefusedIsErrorThree) {
    const int port = JustFreedPort(&DevServerOptions::wsPort, &DevServer::WsPort);
    NetWorld world;
    auto channel = world.network->CreateNetworkChannel("ws", ServiceType::WS, world.MakeHelper());
    channel->Connect("127.0.0.1", port);
    ASSERT_TRUE(world.StepUntil([&] { return !world.errors.empty(); }));
    EXPECT_EQ(world.errors[0].code, 3);
    EXPECT_EQ(world.connected, 0);
}

TEST(ChannelWs, UrlParsing) {
    struct Case {
        const char* url;
        bool ok;
        bool tls;
        const char* host;
        const char* port;
    };
    // A port left out of a wss address becomes 443. The brackets of an IPv6 host and the path are
    // not part of the host or port. Another scheme, a port above 65535 and an empty host are
    // refused.
    const Case cases[] = {
        {"ws://127.0.0.1:80", true, false, "127.0.0.1", "80"},
        {"wss://example.com", true, true, "example.com", "443"},
        {"ws://[::1]:9000/x", true, false, "::1", "9000"},
        {"http://a:1", false, false, "", ""},
        {"ws://a:99999", false, false, "", ""},
        {"ws://:80", false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto u = WebSocketClient::ParseUrl(c.url);
        ASSERT_EQ(u.has_value(), c.ok);
        // Refused addresses have no parts to compare, so the empty strings in their rows are never
        // looked at.
        if (!u) continue;
        EXPECT_EQ(u->tls, c.tls);
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
    }
}
