#include "net/WssNetworkChannel.h"

#include <boost/asio/ip/address.hpp>

#include "boot/Game.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/SettingComponent.h"

namespace Vesk {

using namespace Framework;

WssNetworkChannel::WssNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper, bool isTls)
    : NetworkChannelBase(std::move(name), std::move(helper)), _isTls(isTls) {
    auto* settings = Game::Setting() ? Game::Setting() : GameEntry::GetComponent<SettingComponent>();
    if (settings) {
        TlsOptions.caFile = settings->GetString(std::string(CaFileSetting));
        TlsOptions.verifyPeer = settings->GetBool(std::string(VerifyPeerSetting), true);
    }
}

WssNetworkChannel::~WssNetworkChannel() = default;

void WssNetworkChannel::Connect(const std::string& ipAddress, int port, std::any userData) {
    DoClose();
    Log::Write(LogLevel::Warning, _isTls ? "websocket wss" : "websocket ws");
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(ipAddress, ec);
    // An IPv6 address goes in brackets in a URL.
    std::string host = !ec && address.is_v6() ? "[" + ipAddress + "]" : ipAddress;
    Open(host, port, std::move(userData));
}

void WssNetworkChannel::ConnectByDomain(const std::string& domain, int port) {
    DoClose();
    Log::Warning("{0}{1}:{2}", _isTls ? "websocket wss" : "websocket ws:", domain, port);
    Open(domain, port, {});
}

void WssNetworkChannel::Open(const std::string& host, int port, std::any userData) {
    std::string url = _isTls ? fmt::format("wss://{0}:{1}", host, port) : fmt::format("ws://{0}:{1}", host, port);
    auto client = WebSocketClient::Create(url, TlsOptions);
    if (!client) {
        _Socket.reset();
        _UserData.reset();
        RaiseError(NetworkErrorCode::SocketError, 0, "Initialize network channel failure.");
        return;
    }
    _Socket = client;
    m_Opened = m_CloseAsked = m_EndReported = false;
    // Handlers hold the channel weakly: the client must not keep its channel alive.
    std::weak_ptr<NetworkChannelBase> weak = weak_from_this();
    auto with = [weak](auto fn) {
        return [weak, fn](auto&&... args) {
            if (auto self = std::static_pointer_cast<WssNetworkChannel>(weak.lock())) (self.get()->*fn)(args...);
        };
    };
    client->OnOpen = with(&WssNetworkChannel::ConnectAsyncCallback);
    client->OnClose = with(&WssNetworkChannel::CloseCallBack);
    client->OnError = with(&WssNetworkChannel::ErrorCallBack);
    client->OnMessage = with(&WssNetworkChannel::RecvMsgCallBack);
    _UserData = std::move(userData);
    m_Helper->PrepareForConnecting();
    ConnectAsync();
}

void WssNetworkChannel::ConnectAsync() {
    try {
        _Socket->ConnectAsync();
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        RaiseError(NetworkErrorCode::ConnectError, 0, e.what());
    }
}

void WssNetworkChannel::ConnectAsyncCallback() {
    if (!_Socket) return;
    m_Opened = true;
    ResetForNewConnection();
    RaiseConnected(_UserData);
    m_Active = true;
}

void WssNetworkChannel::CloseCallBack() {
    // The client closed without the game asking (the server closed, the connection dropped).
    EndedUnasked();
}

void WssNetworkChannel::EndedUnasked() {
    if (!m_Opened || m_CloseAsked || m_EndReported) return;
    m_EndReported = true;
    RaiseClosed();
}

void WssNetworkChannel::ErrorCallBack(const std::string& message, bool connecting, bool underlying) {
    // The error is what the game hears of the end of this connection.
    m_EndReported = true;
    // A connection that never opened (refused, TLS verification, handshake) is a connect failure.
    if (connecting)
        RaiseError(NetworkErrorCode::ConnectError, underlying ? -1 : 0, message);
    else
        RaiseError(NetworkErrorCode::SendError, underlying ? -1 : 0, message);
}

void WssNetworkChannel::RecvMsgCallBack(WebSocketClient::MessageType type, std::vector<uint8_t>& data) {
    if (type != WebSocketClient::MessageType::Binary) {
        RaiseError(NetworkErrorCode::SendError, -1, "receive text message");
        return;
    }
    if (data.empty()) {
        // The server's way of ending the session: the channel closes, and the game hears of it.
        EndedUnasked();
        Close();
        return;
    }
    // One packet per message, or several back to back as this channel sends them.
    if (m_Framer.TakeMessage(data, "ws") > 0) ResetHeartBeatOnReceive();
}

void WssNetworkChannel::SendAsync() {
    try {
        auto unread = m_SendStream.Unread();
        std::vector<uint8_t> message(unread.begin(), unread.end());
        _Socket->Send(std::move(message));
        // The client queues the message: the send completes at once.
        m_SendStream.SetPosition(m_SendStream.Length());
        CountSent();
        m_SendStream.Reset();
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        m_Active = false;
        m_SendStream.Reset();
        RaiseError(NetworkErrorCode::SendError, 0, e.what());
    }
}

void WssNetworkChannel::Update(float elapseSeconds, float realElapseSeconds) {
    if (auto client = _Socket) client->DispatchEvents();
    if (!Connected()) {
        // Packets that arrived before the server closed still reach the game.
        m_ReceivePacketPool.Update();
        return;
    }
    NetworkChannelBase::Update(elapseSeconds, realElapseSeconds);
}

void WssNetworkChannel::DoClose() {
    m_CloseAsked = true;
    if (_Socket) _Socket->CloseAsync();
}

void WssNetworkChannel::Shutdown() {
    NetworkChannelBase::Shutdown();
    if (_Socket) {
        _Socket->OnOpen = nullptr;
        _Socket->OnClose = nullptr;
        _Socket->OnError = nullptr;
        _Socket->OnMessage = nullptr;
        _Socket.reset();
    }
}

}  // namespace Vesk
