/*
 * Runs a WebSocket connection on the shared I/O context and hands its results to whichever thread
 * calls DispatchEvents. ConnectAsync, Send and CloseAsync post work to a Session, which goes
 * through resolve, TCP connect, optional TLS handshake and WebSocket handshake, then keeps one
 * read pending and at most one write. Its handlers turn outcomes into Event values, which Queue
 * stores in m_Events under a mutex. Pending handlers own the Session, and the Session holds the
 * client only weakly, so dropping the client leaves running operations their buffers. ConnectAsync
 * must come first and works once per client, because the state never returns to Idle.
 */
#include "net/WebSocketClient.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <openssl/ssl.h>

#include "framework/NetIo.h"

namespace Vesk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// One queued outcome. Error fills error, connecting and underlying; Message fills type and data;
// Open and Close use kind alone.
struct WebSocketClient::Event {
    enum class Kind { Open, Close, Error, Message } kind = Kind::Open;
    std::string error;
    bool connecting = false;
    bool underlying = false;
    MessageType type = MessageType::Binary;
    std::vector<uint8_t> data;

    static Event Make(Kind k) {
        Event e;
        e.kind = k;
        return e;
    }
};

// The I/O side: one connection attempt and its stream, touched only on the I/O thread.
struct WebSocketClient::Session : std::enable_shared_from_this<Session> {
    using PlainStream = websocket::stream<beast::tcp_stream>;
    using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // Runs on the thread that called ConnectAsync and starts no I/O. A CA file that fails to load
    // is kept in setupError for Start to report as an ordinary connect failure. The url parameter
    // is moved from and hides the member, so the body must read this->url.
    Session(std::weak_ptr<WebSocketClient> owner, Url url, const WebSocketTlsOptions& tlsOptions)
        : client(std::move(owner)), url(std::move(url)), resolver(Framework::NetIo::Context()) {
        auto& io = Framework::NetIo::Context();
        if (this->url.tls) {
            tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
            boost::system::error_code ec;
            if (tlsOptions.verifyPeer) {
                tls->set_verify_mode(asio::ssl::verify_peer);
                tls->set_default_verify_paths(ec);
                if (!tlsOptions.caFile.empty()) {
                    // Adds to the default trust paths set above rather than replacing them.
                    tls->load_verify_file(tlsOptions.caFile, ec);
                    if (ec) setupError = "cannot load CA file '" + tlsOptions.caFile + "': " + ec.message();
                }
            } else {
                tls->set_verify_mode(asio::ssl::verify_none);
            }
            tlsStream = std::make_unique<TlsStream>(io, *tls);
            // verify_peer checks only the certificate chain; this callback also ties the
            // certificate to the host in the URL.
            if (tlsOptions.verifyPeer)
                tlsStream->next_layer().set_verify_callback(asio::ssl::host_name_verification(this->url.host));
        } else {
            plainStream = std::make_unique<PlainStream>(io);
        }
    }

    // Weak because the client owns the session through m_Session; a strong pointer back would keep
    // both alive for good.
    std::weak_ptr<WebSocketClient> client;
    Url url;
    tcp::resolver resolver;
    // Declared before tlsStream, which is built from it, so it is destroyed after that stream.
    std::unique_ptr<asio::ssl::context> tls;
    // Exactly one of tlsStream and plainStream is set, chosen by url.tls; WithStream depends on
    // that.
    std::unique_ptr<TlsStream> tlsStream;
    std::unique_ptr<PlainStream> plainStream;
    std::string setupError;
    beast::flat_buffer buffer;
    // While writing is true, the front element is the message on the wire. Adding to the back of a
    // deque does not move existing elements, so the buffer given to async_write stays valid.
    std::deque<std::vector<uint8_t>> outbox;
    bool writing = false;
    bool open = false;
    // Set once by Close and never cleared; handlers test it to tell a requested end from a
    // failure.
    bool closing = false;
    // Set when the Close event is queued, so that a connection yields only one.
    bool finished = false;

    // The two stream types share no base class, so callers pass a generic lambda that is compiled
    // for both.
    template <class Fn>
    void WithStream(Fn&& fn) {
        if (tlsStream)
            fn(*tlsStream);
        else
            fn(*plainStream);
    }

    void Queue(Event e) {
        if (auto c = client.lock()) c->Queue(std::move(e));
    }

    // Queues Error before Close, so OnError runs ahead of OnClose. Closing the socket makes other
    // pending operations complete with errors, and the finished flag keeps those from being
    // reported again.
    void Fail(const std::string& message, bool connecting, bool underlying) {
        if (finished) return;
        finished = true;
        open = false;
        auto err = Event::Make(Event::Kind::Error);
        err.error = message;
        err.connecting = connecting;
        err.underlying = underlying;
        Queue(std::move(err));
        Queue(Event::Make(Event::Kind::Close));
        boost::system::error_code ignored;
        WithStream([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
    }

    // Ends the session without an error event. It does not touch the socket, and a second call
    // does nothing.
    void Finish() {
        if (finished) return;
        finished = true;
        open = false;
        Queue(Event::Make(Event::Kind::Close));
    }

    void Start() {
        // A CA file that could not be loaded ends the attempt before any network traffic.
        if (!setupError.empty()) return Fail(setupError, true, true);
        auto self = shared_from_this();
        resolver.async_resolve(url.host, url.port,
                               [self](const boost::system::error_code& ec, tcp::resolver::results_type r) {
                                   // Tested before ec in each connect step: Close cancels the
                                   // pending operation, and its error would otherwise be reported
                                   // as a connect failure.
                                   if (self->closing) return self->Finish();
                                   if (ec) return self->Fail(ec.message(), true, true);
                                   self->WithStream([&](auto& ws) {
                                       // One 30 second budget for the TCP connect and the TLS
                                       // handshake together, since the timer is not touched again
                                       // until Handshake turns it off.
                                       beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
                                       beast::get_lowest_layer(ws).async_connect(
                                           r, [self](const boost::system::error_code& e, const tcp::endpoint&) {
                                               if (self->closing) return self->Finish();
                                               if (e) return self->Fail(e.message(), true, true);
                                               self->Connected();
                                           });
                                   });
                               });
    }

    void Connected() {
        auto self = shared_from_this();
        if (tlsStream) {
            boost::system::error_code ignored;
            // Server name for TLS only when the host is a name, not an address.
            asio::ip::make_address(url.host, ignored);
            if (ignored) SSL_set_tlsext_host_name(tlsStream->next_layer().native_handle(), url.host.c_str());
            tlsStream->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                    [self](const boost::system::error_code& e) {
                                                        if (self->closing) return self->Finish();
                                                        if (e) return self->Fail(e.message(), true, true);
                                                        self->Handshake();
                                                    });
        } else {
            Handshake();
        }
    }

    void Handshake() {
        auto self = shared_from_this();
        WithStream([&](auto& ws) {
            // The websocket stream uses its own timeouts from here on. Left armed, the 30 second
            // timer would run out on the working connection.
            beast::get_lowest_layer(ws).expires_never();
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
            // The limit is 16777216 bytes; a larger incoming message fails the read and ends the
            // connection through Fail.
            ws.read_message_max(16 * 1024 * 1024);
            ws.binary(true);
            ws.async_handshake(url.host + ":" + url.port, url.target, [self](const boost::system::error_code& e) {
                if (self->closing) return self->Finish();
                // A refused upgrade carries the websocket error category and gives underlying =
                // false; a socket or TLS error belongs to another category and gives true.
                if (e)
                    return self->Fail(e.message(), true,
                                      e.category() != websocket::make_error_code(websocket::error::closed).category());
                self->open = true;
                // Set on the I/O thread ahead of the Open event, so IsOpen can be true before
                // OnOpen has run.
                if (auto c = self->client.lock()) c->m_State = State::Open;
                self->Queue(Event::Make(Event::Kind::Open));
                self->Read();
                if (!self->outbox.empty()) self->WriteNext();
            });
        });
    }

    // Keeps a single read outstanding: the handler starts the next one only after it has emptied
    // the buffer.
    void Read() {
        auto self = shared_from_this();
        WithStream([&](auto& ws) {
            ws.async_read(buffer, [self](const boost::system::error_code& ec, size_t n) {
                if (ec) {
                    // A close handshake, our own Close or a cancelled operation is a normal end
                    // and gives a Close event without an Error.
                    if (ec == websocket::error::closed || self->closing || ec == asio::error::operation_aborted)
                        return self->Finish();
                    return self->Fail(ec.message(), false, true);
                }
                auto m = Event::Make(Event::Kind::Message);
                bool text = false;
                // got_text describes the latest message, so it is asked before the next read
                // begins.
                self->WithStream([&](auto& s) { text = s.got_text(); });
                m.type = text ? MessageType::Text : MessageType::Binary;
                auto data = self->buffer.cdata();
                auto* p = static_cast<const uint8_t*>(data.data());
                // The flat buffer holds the message in one contiguous block, so a pointer range
                // can copy it. Consuming the same n bytes leaves the buffer empty for the next
                // message.
                m.data.assign(p, p + n);
                self->buffer.consume(n);
                self->Queue(std::move(m));
                self->Read();
            });
        });
    }

    // A message that arrives during a write only joins the outbox; the completion handler of that
    // write picks it up.
    void Send(std::vector<uint8_t> message) {
        if (finished || closing) return;
        outbox.push_back(std::move(message));
        if (open && !writing) WriteNext();
    }

    // The stream allows one write at a time, so callers make sure that writing is false and the
    // outbox is not empty. asio::buffer refers to the front message without copying it, which is
    // why it is popped only on completion.
    void WriteNext() {
        writing = true;
        auto self = shared_from_this();
        WithStream([&](auto& ws) {
            ws.binary(true);
            ws.async_write(asio::buffer(outbox.front()), [self](const boost::system::error_code& ec, size_t) {
                self->outbox.pop_front();
                self->writing = false;
                if (ec) {
                    if (self->closing || ec == asio::error::operation_aborted) return;
                    return self->Fail(ec.message(), false, true);
                }
                // The outbox is drained before closing: with two messages waiting when Close is
                // called, both are written and then CloseNow runs.
                if (!self->outbox.empty() && self->open)
                    self->WriteNext();
                else if (self->closing)
                    self->CloseNow();
            });
        });
    }

    // While connecting, cancelling makes the pending step's handler run, see closing and call
    // Finish. Once open, CloseNow runs at once or, during a write, from that write's handler.
    void Close() {
        if (finished || closing) return;
        closing = true;
        if (!open) {
            // Still connecting: abandon the attempt.
            boost::system::error_code ignored;
            resolver.cancel();
            WithStream([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
            return;
        }
        if (!writing) CloseNow();
    }

    // Closes the socket and calls Finish whatever the result of the close handshake. If the
    // pending read ended first and already called Finish, the second call has no effect.
    void CloseNow() {
        auto self = shared_from_this();
        WithStream([&](auto& ws) {
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
            ws.async_close(websocket::close_code::normal, [self](const boost::system::error_code&) {
                boost::system::error_code ignored;
                self->WithStream([&](auto& s) { beast::get_lowest_layer(s).socket().close(ignored); });
                self->Finish();
            });
        });
    }
};

std::optional<WebSocketClient::Url> WebSocketClient::ParseUrl(const std::string& url) {
    Url u;
    std::string rest;
    if (url.rfind("ws://", 0) == 0)
        rest = url.substr(5);
    else if (url.rfind("wss://", 0) == 0) {
        u.tls = true;
        rest = url.substr(6);
    } else {
        return std::nullopt;
    }
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    u.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            // With nothing after the colon, close + 2 equals the size and substr returns an empty
            // string, so the default port applies.
            u.port = authority.substr(close + 2);
        }
    } else {
        // Splits at the last colon, which is why IPv6 needs brackets: a bare ::1 would become host
        // ":" and port "1". Without a colon the whole authority is the host.
        auto colon = authority.rfind(':');
        u.host = authority.substr(0, colon);
        if (colon != std::string::npos) u.port = authority.substr(colon + 1);
    }
    if (u.port.empty()) u.port = u.tls ? "443" : "80";
    // The digit and length tests come before stoi, which then sees at most 99999 and cannot throw.
    if (u.host.empty() || u.port.find_first_not_of("0123456789") != std::string::npos || u.port.size() > 5 ||
        std::stoi(u.port) > 65535)
        return std::nullopt;
    return u;
}

std::shared_ptr<WebSocketClient> WebSocketClient::Create(const std::string& url, WebSocketTlsOptions tls) {
    auto parsed = ParseUrl(url);
    if (!parsed) return nullptr;
    // The constructor is private, so make_shared cannot reach it. A shared_ptr owner is required
    // by weak_from_this in ConnectAsync and shared_from_this in DispatchEvents.
    return std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(*parsed), std::move(tls)));
}

WebSocketClient::WebSocketClient(Url url, WebSocketTlsOptions tls) : m_Url(std::move(url)), m_Tls(std::move(tls)) {}

WebSocketClient::~WebSocketClient() {
    // The posted handler keeps the session alive until it has closed on the I/O thread. The weak
    // client pointer has expired by then, so later events are dropped.
    if (auto s = m_Session) asio::post(Framework::NetIo::Context(), [s] { s->Close(); });
}

void WebSocketClient::ConnectAsync() {
    // Connecting again after a close takes a new client.
    if (m_State.load() != State::Idle) return;
    m_State = State::Connecting;
    m_Session = std::make_shared<Session>(weak_from_this(), m_Url, m_Tls);
    asio::post(Framework::NetIo::Context(), [s = m_Session] { s->Start(); });
}

void WebSocketClient::Send(std::vector<uint8_t> message) {
    if (!m_Session || !IsOpen()) return;
    // The lambda is mutable so that the message can be moved out of the capture instead of copied.
    asio::post(Framework::NetIo::Context(),
               [s = m_Session, m = std::move(message)]() mutable { s->Send(std::move(m)); });
}

void WebSocketClient::CloseAsync() {
    auto state = m_State.load();
    // Leaving on Idle also guarantees that m_Session exists below. Setting Closing right away
    // makes IsOpen false, so later sends are dropped while those already posted go ahead of the
    // close.
    if (state == State::Idle || state == State::Closed || state == State::Closing) return;
    m_State = State::Closing;
    asio::post(Framework::NetIo::Context(), [s = m_Session] { s->Close(); });
}

void WebSocketClient::Queue(Event e) {
    // The state changes before OnClose is dispatched, so messages received earlier may still be
    // waiting when IsOpen is already false.
    if (e.kind == Event::Kind::Close) m_State = State::Closed;
    std::lock_guard lock(m_EventMutex);
    m_Events.push_back(std::move(e));
}

void WebSocketClient::DispatchEvents() {
    {
        std::lock_guard lock(m_EventMutex);
        if (m_Events.empty()) return;
        // Swapping keeps the lock short: handlers run without it, and events queued meanwhile wait
        // for the next call.
        m_Dispatching.swap(m_Events);
    }
    // Handlers may close or drop the client; keep it alive for the batch.
    auto self = shared_from_this();
    // The batch is local, so a handler that calls DispatchEvents again does not change the vector
    // being iterated.
    auto batch = std::move(m_Dispatching);
    // A moved-from vector has unspecified contents; clearing it makes sure the next swap gives
    // m_Events an empty one.
    m_Dispatching.clear();
    for (auto& e : batch) {
        switch (e.kind) {
            case Event::Kind::Open:
                if (OnOpen) OnOpen();
                break;
            case Event::Kind::Close:
                if (OnClose) OnClose();
                break;
            case Event::Kind::Error:
                if (OnError) OnError(e.error, e.connecting, e.underlying);
                break;
            case Event::Kind::Message:
                if (OnMessage) OnMessage(e.type, e.data);
                break;
        }
    }
}

}  // namespace Vesk
