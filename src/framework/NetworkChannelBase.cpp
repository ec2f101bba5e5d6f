/*
 * Carries the shared life of a network channel. Send queues packets, and Update serializes the
 * queue as one batch for SendAsync, then lets the receive pool deliver the packets that the helper
 * decoded. Close, Shutdown, the heartbeat and failures report through the Raise methods, which
 * fall silent once the channel is shut down. Send queue, heartbeat and notifications each have
 * their own mutex, because completions may run on the I/O thread while the main thread updates.
 */
#include "framework/NetworkChannelBase.h"

#include <fmt/format.h>

#include "framework/Log.h"
#include "framework/NetIo.h"

namespace Vesk::Framework {

// The helper is later used without a null test, so a missing one stops construction. During
// Initialize, virtual calls on the channel still reach this base class's versions.
NetworkChannelBase::NetworkChannelBase(std::string name, std::shared_ptr<INetworkChannelHelper> helper)
    : m_Name(std::move(name)), m_Helper(std::move(helper)) {
    if (!m_Helper) throw std::invalid_argument("Network channel helper is invalid.");
    m_Helper->Initialize(*this);
}

NetworkChannelBase::~NetworkChannelBase() = default;

int NetworkChannelBase::MissHeartBeatCount() const {
    std::lock_guard lock(m_HeartBeatMutex);
    return m_MissHeartBeatCount;
}

float NetworkChannelBase::HeartBeatElapseSeconds() const {
    std::lock_guard lock(m_HeartBeatMutex);
    return m_HeartBeatElapseSeconds;
}

void NetworkChannelBase::RegisterHandler(std::shared_ptr<IPacketHandler> handler) {
    if (!handler) {
        Log::Error("Packet handler is invalid.");
        return;
    }
    int id = handler->Id();
    if (!m_ReceivePacketPool.Subscribe(std::move(handler)))
        Log::Error("Network channel '{0}' already has a packet handler for id '{1}'.", m_Name, id);
}

void NetworkChannelBase::SetDefaultHandler(std::function<void(const Sender&, Packet&)> handler) {
    m_ReceivePacketPool.SetDefaultHandler(std::move(handler));
}

void NetworkChannelBase::Connect(const std::string&, int, std::any) {}

size_t NetworkChannelBase::QueuedSendCount() const {
    std::lock_guard lock(m_SendQueueMutex);
    return m_SendQueue.size();
}

// Without a socket, DoClose is the whole close. Otherwise m_Active drops first so that Send
// refuses new packets, and the closed notification goes out while the packet counters still hold
// their values.
void NetworkChannelBase::Close() {
    std::lock_guard lock(m_ChannelMutex);
    DoClose();
    if (!HasSocket()) return;
    m_Active = false;
    CloseSocket();
    RaiseClosed();
    m_SentPacketCount = 0;
    m_ReceivedPacketCount = 0;
    {
        std::lock_guard q(m_SendQueueMutex);
        m_SendQueue.clear();
    }
    m_ReceivePacketPool.Clear();
    ResetHeartBeatState();
}

// The first check that fails is reported, and without an error notification that report throws.
// KCP packets go straight to SendKCP; others wait in the queue for Update.
void NetworkChannelBase::Send(PoolRef<Packet> packet) {
    const char* failure = nullptr;
    if (!Connected())
        failure = "You must connect first.";
    else if (HasSocket() && !m_Active)
        failure = "Socket is not active.";
    else if (!packet)
        failure = "Packet is invalid.";
    if (failure) {
        RaiseError(NetworkErrorCode::SendError, 0, failure);
        return;
    }
    if (GetServiceType() == ServiceType::KCP) {
        SendKCP(std::move(packet));
        return;
    }
    std::lock_guard lock(m_SendQueueMutex);
    m_SendQueue.push_back(std::move(packet));
}

void NetworkChannelBase::Update(float, float realElapseSeconds) {
    if (!Connected()) return;
    if (ProcessSend()) SendAsync();
    ProcessReceive();
    // ProcessReceive may have closed the channel; then neither handlers nor heartbeat should run.
    if (!Connected()) return;
    m_ReceivePacketPool.Update();
    UpdateHeartBteat(realElapseSeconds);
}

// Locks the queue only for each pop, so Send need not wait for serialization. If three packets are
// queued and the helper refuses the second, the Reset drops the first one's bytes too, and the
// third stays queued for a later Update.
bool NetworkChannelBase::ProcessSend() {
    // The previous send has not finished: the stream is still in use.
    if (Sending() || m_SendStream.Length() > 0) return false;
    try {
        for (;;) {
            PoolRef<Packet> packet;
            {
                std::lock_guard lock(m_SendQueueMutex);
                if (m_SendQueue.empty()) break;
                packet = std::move(m_SendQueue.front());
                m_SendQueue.pop_front();
            }
            if (!m_Helper->Serialize(std::move(packet), m_SendStream)) {
                m_SendStream.Reset();
                RaiseError(NetworkErrorCode::SerializeError, 0, "Serialized packet failure.");
                return false;
            }
        }
    } catch (const NetworkException&) {
        // RaiseError throws this when no error notification is installed; passing it on keeps it
        // from being reported again as a serialization failure.
        throw;
    } catch (const std::exception& e) {
        m_Active = false;
        m_SendStream.Reset();
        RaiseError(NetworkErrorCode::SerializeError, 0, e.what());
        return false;
    }
    if (m_SendStream.Length() == 0) return false;
    m_SendStream.SetPosition(0);
    return true;
}

// With an interval of 30 seconds and nothing received, the heartbeat at 30 finds a miss count of 0
// and raises nothing; the one at 60 finds 1 and, if the helper sent it, raises a miss of 1.
// Elapsed time restarts from 0, so one long frame gives one heartbeat. An interval of 0 or less
// turns heartbeats off.
void NetworkChannelBase::UpdateHeartBteat(float realElapseSeconds) {
    float interval = m_HeartBeatInterval.load();
    if (interval <= 0.0f) return;
    bool sendHeartBeat = false;
    int missCount = 0;
    {
        std::lock_guard lock(m_HeartBeatMutex);
        if (!Connected()) return;
        m_HeartBeatElapseSeconds += realElapseSeconds;
        if (m_HeartBeatElapseSeconds >= interval) {
            sendHeartBeat = true;
            missCount = m_MissHeartBeatCount;
            m_HeartBeatElapseSeconds = 0.0f;
            ++m_MissHeartBeatCount;
        }
    }
    // Runs after the lock is released, since the helper or a receiver may call the heartbeat
    // getters, which take the same non-recursive mutex.
    if (sendHeartBeat && m_Helper->SendHeartBeat() && missCount > 0) RaiseMissHeartBeat(missCount);
}

void NetworkChannelBase::ResetHeartBeatOnReceive() {
    std::lock_guard lock(m_HeartBeatMutex);
    m_MissHeartBeatCount = 0;
    if (m_ResetHeartBeatOnReceive) m_HeartBeatElapseSeconds = 0.0f;
}

void NetworkChannelBase::ResetHeartBeatState() {
    std::lock_guard lock(m_HeartBeatMutex);
    m_MissHeartBeatCount = 0;
    m_HeartBeatElapseSeconds = 0.0f;
}

void NetworkChannelBase::ResetForNewConnection() {
    m_SentPacketCount = 0;
    m_ReceivedPacketCount = 0;
    {
        std::lock_guard lock(m_SendQueueMutex);
        m_SendQueue.clear();
    }
    m_ReceivePacketPool.Clear();
    ResetHeartBeatState();
}

bool NetworkChannelBase::BeginSocketConnect(const std::string& ipAddress, boost::asio::ip::address& address,
                                            bool* isName) {
    if (HasSocket()) Close();
    boost::system::error_code ec;
    address = boost::asio::ip::make_address(ipAddress, ec);
    if (isName) *isName = ec && NetIo::IsHostName(ipAddress);
    if (ec && !(isName && *isName)) {
        RaiseError(NetworkErrorCode::AddressFamilyError, 0,
                   fmt::format("Not supported address family '{0}'.", "Unknown"));
        return false;
    }
    m_SendStream.Reset();
    m_ReceiveStream.Reset();
    m_ReceiveStream.SetLength(static_cast<size_t>(m_Helper->PacketHeaderLength()));
    return true;
}

// The heartbeat is reset before decoding, so even a body that cannot be decoded counts as a sign
// of life.
bool NetworkChannelBase::ProcessPacketBody(MemoryStream& body, PoolRef<IPacketHeader> header) {
    ResetHeartBeatOnReceive();
    return FirePacket(body, std::move(header));
}

bool NetworkChannelBase::FirePacket(MemoryStream& body, PoolRef<IPacketHeader> header) {
    std::any customErrorData;
    auto packet = m_Helper->DeserializePacket(std::move(header), body, customErrorData);
    // Independent of the result: custom error data is raised even when a packet was decoded too.
    if (customErrorData.has_value()) RaiseCustomError(customErrorData);
    if (!packet) return false;
    m_ReceivePacketPool.Fire(Sender(static_cast<INetworkChannel*>(this)), std::move(packet));
    return true;
}

// Close comes before the flag so that its closed notification still gets out. The exclusive lock
// then waits for notifications running on other threads. Do not call this from inside a
// notification: the thread would wait for its own shared lock.
void NetworkChannelBase::Shutdown() {
    if (m_ShutDown.load()) return;
    Close();
    m_ReceivePacketPool.Shutdown();
    m_Helper->Shutdown();
    std::unique_lock lock(m_NotifyMutex);
    m_ShutDown = true;
}

void NetworkChannelBase::RaiseConnected(const std::any& userData) {
    std::shared_lock lock(m_NotifyMutex);
    if (m_ShutDown.load() || !NetworkChannelConnected) return;
    NetworkChannelConnected(*this, userData);
}

void NetworkChannelBase::RaiseClosed() {
    std::shared_lock lock(m_NotifyMutex);
    if (m_ShutDown.load() || !NetworkChannelClosed) return;
    NetworkChannelClosed(*this);
}

void NetworkChannelBase::RaiseMissHeartBeat(int missCount) {
    std::shared_lock lock(m_NotifyMutex);
    if (m_ShutDown.load() || !NetworkChannelMissHeartBeat) return;
    NetworkChannelMissHeartBeat(*this, missCount);
}

// After shutdown, errors are dropped, not thrown. Before it, a missing notification turns the
// error into an exception, so callers must expect this call not to return.
void NetworkChannelBase::RaiseError(NetworkErrorCode code, int socketErrorCode, const std::string& message) {
    std::shared_lock lock(m_NotifyMutex);
    if (m_ShutDown.load()) return;
    if (!NetworkChannelError) {
        lock.unlock();
        throw NetworkException(code, socketErrorCode, message);
    }
    NetworkChannelError(*this, code, socketErrorCode, message);
}

void NetworkChannelBase::RaiseCustomError(const std::any& data) {
    std::shared_lock lock(m_NotifyMutex);
    if (m_ShutDown.load() || !NetworkChannelCustomError) return;
    NetworkChannelCustomError(*this, data);
}

// A value outside the enum, such as 6 cast from a number, falls out of the switch and gives
// "Unknown".
const char* ToString(ServiceType type) {
    switch (type) {
        case ServiceType::Tcp: return "Tcp";
        case ServiceType::TcpWithSyncReceive: return "TcpWithSyncReceive";
        case ServiceType::UDP: return "UDP";
        case ServiceType::KCP: return "KCP";
        case ServiceType::WS: return "WS";
        case ServiceType::WSS: return "WSS";
    }
    return "Unknown";
}

const char* ToString(NetworkErrorCode code) {
    switch (code) {
        case NetworkErrorCode::Unknown: return "Unknown";
        case NetworkErrorCode::AddressFamilyError: return "AddressFamilyError";
        case NetworkErrorCode::SocketError: return "SocketError";
        case NetworkErrorCode::ConnectError: return "ConnectError";
        case NetworkErrorCode::SendError: return "SendError";
        case NetworkErrorCode::ReceiveError: return "ReceiveError";
        case NetworkErrorCode::SerializeError: return "SerializeError";
        case NetworkErrorCode::DeserializePacketHeaderError: return "DeserializePacketHeaderError";
        case NetworkErrorCode::DeserializePacketError: return "DeserializePacketError";
    }
    return "Unknown";
}

}  // namespace Vesk::Framework
