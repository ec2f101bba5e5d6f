#pragma once
#include <stdexcept>
#include <string>

namespace Vesk::Framework {

// Kinds of network channel; Lua passes the number.
enum class ServiceType : int {
    Tcp = 0,
    TcpWithSyncReceive = 1,
    UDP = 2,
    KCP = 3,
    WS = 4,
    WSS = 5,
};

// Codes of the channel error notification.
enum class NetworkErrorCode : int {
    Unknown = 0,
    AddressFamilyError = 1,
    SocketError = 2,
    ConnectError = 3,
    SendError = 4,
    ReceiveError = 5,
    SerializeError = 6,
    DeserializePacketHeaderError = 7,
    DeserializePacketError = 8,
};

const char* ToString(ServiceType type);
const char* ToString(NetworkErrorCode code);

// A channel error raised while no error notification is installed.
class NetworkException : public std::runtime_error {
public:
    NetworkException(NetworkErrorCode code, int socketErrorCode, const std::string& message)
        : std::runtime_error(message), Code(code), SocketErrorCode(socketErrorCode) {}
    NetworkErrorCode Code;
    int SocketErrorCode;
};

}  // namespace Vesk::Framework
