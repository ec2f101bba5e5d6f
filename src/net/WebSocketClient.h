#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vesk {

// How a wss client checks the server: the system's trust store by default, plus an optional CA
// file; verification may be switched off explicitly for development servers.
struct WebSocketTlsOptions {
    bool verifyPeer = true;
    std::string caFile;
};

// A WebSocket client (ws and wss) on the network I/O thread. Its events are queued and run on
// the thread that calls DispatchEvents, so a game receives them in its frame; messages arrive
// whole.
class WebSocketClient : public std::enable_shared_from_this<WebSocketClient> {
public:
    enum class MessageType { Text, Binary };

    struct Url {
        bool tls = false;
        std::string host;
        std::string port;
        std::string target;
    };
    // "ws://host:port/path" or "wss://..."; IPv6 hosts in brackets.
    static std::optional<Url> ParseUrl(const std::string& url);

    // Nothing when the URL cannot be parsed.
    static std::shared_ptr<WebSocketClient> Create(const std::string& url, WebSocketTlsOptions tls = {});
    ~WebSocketClient();

    std::function<void()> OnOpen;
    std::function<void()> OnClose;
    // `connecting`: the failure ended the connect (resolve, TCP, TLS or WebSocket handshake).
    // `underlying`: a socket or TLS failure rather than a protocol one.
    std::function<void(const std::string& message, bool connecting, bool underlying)> OnError;
    std::function<void(MessageType type, std::vector<uint8_t>& data)> OnMessage;

    void ConnectAsync();
    // Sends one binary message; ignored unless open.
    void Send(std::vector<uint8_t> message);
    void CloseAsync();
    bool IsOpen() const { return m_State.load() == State::Open; }
    // Runs the queued events on the calling thread.
    void DispatchEvents();

    struct Event;
    struct Session;

private:
    enum class State { Idle, Connecting, Open, Closing, Closed };
    WebSocketClient(Url url, WebSocketTlsOptions tls);
    void Queue(Event e);

    friend struct Session;
    Url m_Url;
    WebSocketTlsOptions m_Tls;
    std::atomic<State> m_State{State::Idle};
    std::mutex m_EventMutex;
    std::vector<Event> m_Events;
    std::vector<Event> m_Dispatching;
    std::shared_ptr<Session> m_Session;
};

}  // namespace Vesk
