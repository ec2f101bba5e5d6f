#pragma once
#include <algorithm>
#include <any>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/dev/DevServer.h"
#include "boot/Game.h"
#include "engine/Scene.h"
#include "framework/EventComponent.h"
#include "framework/NetworkComponent.h"
#include "framework/NetworkEvents.h"
#include "net/NetworkChannelHelper.h"
#include "net/NetworkChannels.h"
#include "support/Support.h"

namespace Vesk::Test {

// A channel without transport: connected on demand, sends stay in the queue.
class FakeChannel : public Framework::NetworkChannelBase {
public:
    FakeChannel(std::string name, std::shared_ptr<Framework::INetworkChannelHelper> helper, Framework::ServiceType type)
        : NetworkChannelBase(std::move(name), std::move(helper)), m_Type(type) {}
    Framework::ServiceType GetServiceType() const override { return m_Type; }
    bool Connected() const override { return connected; }
    void PacketArrived() { ResetHeartBeatOnReceive(); }
    bool connected = false;

private:
    Framework::ServiceType m_Type;
};

// What a helper delivered to "Lua", in order.
struct Received {
    uint16_t cli = 0, svr = 0;
    int16_t proto = 0;
    std::vector<uint8_t> data;
};

struct ErrorSeen {
    int code = 0;
    int socketErrorCode = 0;
    std::string message;
};

// A scene with the event and network components, registered with Game, plus a helper whose
// callbacks record what reaches Lua. Frames are stepped by hand with a fixed time step.
class NetWorld {
public:
    NetWorld() {
        RegisterNetworkChannelKinds();
        auto go = scene.CreateGameObject("Game");
        events = go->AddComponent<Framework::EventComponent>();
        network = go->AddComponent<Framework::NetworkComponent>();
        Game::SetEvent(events);
        Game::SetNetwork(network);
    }
    ~NetWorld() {
        scene.Clear();
        Game::SetEvent(nullptr);
        Game::SetNetwork(nullptr);
    }

    // A helper whose callbacks append to the vectors below.
    std::shared_ptr<NetworkChannelHelper> MakeHelper() {
        auto h = std::make_shared<NetworkChannelHelper>();
        h->OnReceiveMessage = [this](uint16_t c, uint16_t s, int16_t p, const std::vector<uint8_t>& d) {
            received.push_back({c, s, p, d});
        };
        h->OnNetConnected = [this](Framework::NetworkConnectedEventArgs& e) {
            ++connected;
            connectUserData = e.UserData;
        };
        h->OnNetClose = [this](Framework::NetworkClosedEventArgs&) { ++closed; };
        h->OnNetError = [this](Framework::NetworkErrorEventArgs& e) {
            errors.push_back({static_cast<int>(e.ErrorCode), e.SocketErrorCode, e.ErrorMessage});
        };
        h->OnMissHeartBeat = [this](Framework::NetworkMissHeartBeatEventArgs& e) { misses.push_back(e.MissCount); };
        h->OnNetCustomError = [this](Framework::NetworkCustomErrorEventArgs& e) {
            if (auto* s = std::any_cast<std::string>(&e.CustomErrorData))
                customErrors.push_back(*s);
            else
                customErrors.push_back("<not text>");
        };
        return h;
    }

    // A helper as above and a channel of `type` that uses it.
    std::pair<std::shared_ptr<NetworkChannelHelper>, std::shared_ptr<Framework::NetworkChannelBase>> MakeChannel(
        const std::string& name, Framework::ServiceType type) {
        auto h = MakeHelper();
        return {h, network->CreateNetworkChannel(name, type, h)};
    }

    // One frame: channels, then the event queue.
    void Step(float dt = 0.0f) {
        network->UpdateChannels(dt, dt);
        events->Update();
    }
    // Steps frames of `dt` until `cond` holds (real-time bound only as a safety net).
    bool StepUntil(const std::function<bool()>& cond, float dt = 0.0f,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return WaitUntil(
            [&] {
                Step(dt);
                return cond();
            },
            timeout);
    }

    Engine::Scene scene;
    Framework::EventComponent* events = nullptr;
    Framework::NetworkComponent* network = nullptr;
    std::vector<Received> received;
    std::vector<ErrorSeen> errors;
    std::vector<std::string> customErrors;
    std::vector<int> misses;
    int connected = 0;
    int closed = 0;
    std::any connectUserData;
};

// Sends each message through the helper, in order.
inline void SendAll(NetworkChannelHelper& h, const std::vector<Received>& messages) {
    for (const auto& m : messages) h.SendMessage(m.cli, m.svr, m.proto, m.data);
}

// The first want.size() messages that arrived are `want`, field by field and in order.
inline void ExpectReceived(const std::vector<Received>& got, const std::vector<Received>& want) {
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].cli, want[i].cli);
        EXPECT_EQ(got[i].svr, want[i].svr);
        EXPECT_EQ(got[i].proto, want[i].proto);
        EXPECT_EQ(got[i].data, want[i].data);
    }
}

// Options for an in-process dev server that serves the one transport `port` names, on a port
// the system chooses, without log lines.
inline DevServerOptions QuietDevServer(std::optional<int> DevServerOptions::*port) {
    DevServerOptions o;
    o.*port = 0;
    o.log = [](const std::string&) {};
    return o;
}

// A port that was just free: a dev server binds it for the transport, notes it and lets it go.
inline int JustFreedPort(std::optional<int> DevServerOptions::*transport, int (DevServer::*boundPort)() const) {
    DevServer server(QuietDevServer(transport));
    EXPECT_TRUE(server.Start());
    return (server.*boundPort)();
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A packet in the wire layout, with an optional wrong length field.
inline std::vector<uint8_t> WirePacket(uint16_t cli, uint16_t svr, int16_t proto, const std::vector<uint8_t>& payload,
                                       std::optional<int32_t> lengthField = std::nullopt) {
    uint32_t len = static_cast<uint32_t>(lengthField.value_or(static_cast<int32_t>(6 + payload.size())));
    const uint8_t prefix[10] = {uint8_t(len >> 24),
                                uint8_t(len >> 16),
                                uint8_t(len >> 8),
                                uint8_t(len),
                                uint8_t(cli >> 8),
                                uint8_t(cli),
                                uint8_t(svr >> 8),
                                uint8_t(svr),
                                uint8_t(uint16_t(proto) >> 8),
                                uint8_t(uint16_t(proto))};
    std::vector<uint8_t> out(10 + payload.size());
    std::copy(std::begin(prefix), std::end(prefix), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + 10);
    return out;
}

}  // namespace Vesk::Test
