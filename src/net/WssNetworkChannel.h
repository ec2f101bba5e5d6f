#pragma once
#include <any>
#include <memory>
#include <string>
#include <string_view>

#include "framework/NetworkChannelBase.h"
#include "net/WebSocketClient.h"

namespace Vesk {

// WebSocket, plain or over TLS: one binary message from the server holds one packet, or several
// back to back as this channel sends them: the packets queued since the last update go out
// concatenated in one binary message. The client's events (open, close, error, message) run on
// the main thread in the channel's update.
//
// A close the game asks for raises no closed notification. A connection that ends without the
// game asking (the server closes, sends an empty binary message, or the connection drops) raises
// exactly one notification: the error when there is one, the closed notification otherwise.
class WssNetworkChannel : public Framework::NetworkChannelBase {
public:
    // Settings read when the channel is made: an extra CA file (PEM) for wss, and whether the
    // server's certificate is verified at all (true unless set to false for development).
    static constexpr std::string_view CaFileSetting = "Vesk.Setting.WssCaFile";
    static constexpr std::string_view VerifyPeerSetting = "Vesk.Setting.WssVerifyPeer";

    WssNetworkChannel(std::string name, std::shared_ptr<Framework::INetworkChannelHelper> helper, bool isTls);
    ~WssNetworkChannel() override;

    // Kind 5 whether or not TLS is used.
    Framework::ServiceType GetServiceType() const override { return Framework::ServiceType::WSS; }
    bool Connected() const override { return _Socket && _Socket->IsOpen(); }
    void Connect(const std::string& ipAddress, int port, std::any userData = {}) override;
    void ConnectByDomain(const std::string& domain, int port) override;
    void Update(float elapseSeconds, float realElapseSeconds) override;
    void Shutdown() override;

    // The message handler of the client; also the entry for decoding tests.
    void RecvMsgCallBack(WebSocketClient::MessageType type, std::vector<uint8_t>& data);

    bool IsTls() const { return _isTls; }
    WebSocketTlsOptions TlsOptions;

    bool _isTls;
    std::shared_ptr<WebSocketClient> _Socket;
    std::any _UserData;

protected:
    void DoClose() override;
    void SendAsync() override;

private:
    void Open(const std::string& host, int port, std::any userData);
    void ConnectAsync();
    void ConnectAsyncCallback();
    void CloseCallBack();
    void ErrorCallBack(const std::string& message, bool connecting, bool underlying);
    // The open connection ended without the game asking: tells the game unless already told.
    void EndedUnasked();

    // Of the current client: it opened; the game asked to close it; its end was reported.
    bool m_Opened = false;
    bool m_CloseAsked = false;
    bool m_EndReported = false;
};

}  // namespace Vesk
