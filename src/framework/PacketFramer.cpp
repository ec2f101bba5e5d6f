#include "framework/PacketFramer.h"

#include <cstring>
#include <fmt/format.h>

#include "framework/NetworkChannelBase.h"

namespace Vesk::Framework {

size_t PacketFramer::HeaderLength() const { return static_cast<size_t>(m_Channel.m_Helper->PacketHeaderLength()); }

void PacketFramer::ExpectHeader(FrameBuffer& frame) const {
    frame.stream.Reset();
    frame.stream.SetLength(HeaderLength());
    frame.wantBody = false;
}

bool PacketFramer::TakeStream(FrameBuffer& frame, int maxPacketLength) {
    if (!frame.wantBody) {
        if (!TakeStreamHeader(frame, maxPacketLength)) return false;
        if (frame.stream.Length() > 0) return true;
    }
    return TakeStreamBody(frame);
}

bool PacketFramer::TakeStreamHeader(FrameBuffer& frame, int maxPacketLength) {
    frame.stream.SetPosition(0);
    auto header = ReadHeader(frame.stream);
    if (!header || header->GetPacketLength() < 0 || header->GetPacketLength() > maxPacketLength) {
        Fault(NetworkErrorCode::DeserializePacketHeaderError, "Packet header is invalid.");
        return false;
    }
    frame.stream.Reset();
    frame.stream.SetLength(static_cast<size_t>(header->GetPacketLength()));
    frame.header = std::move(header);
    frame.wantBody = true;
    return true;
}

bool PacketFramer::TakeStreamBody(FrameBuffer& frame) {
    m_Channel.CountReceived();
    frame.stream.SetPosition(0);
    frame.wantBody = false;
    if (!TakeBody(frame.stream, std::move(frame.header))) return false;
    ExpectHeader(frame);
    return true;
}

bool PacketFramer::TakeDatagram(MemoryStream& stream, size_t n) {
    // An empty datagram carries nothing; receiving goes on.
    if (n == 0) return true;
    try {
        m_Channel.CountReceived();
        stream.SetLength(n);
        stream.SetPosition(0);
        auto header = ReadHeader(stream);
        if (!header) {
            // The socket stays active: only this datagram was bad.
            m_Channel.RaiseError(NetworkErrorCode::DeserializePacketHeaderError, 0, "Packet header is invalid.");
            return false;
        }
        if (!TakeBody(ShiftToBody(stream, n), std::move(header))) return false;
        stream.Reset();
        stream.SetLength(HeaderLength());
        return true;
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        Fault(NetworkErrorCode::DeserializePacketHeaderError, e.what());
        return false;
    }
}

void PacketFramer::TakeMessage(std::span<const uint8_t> message, std::string_view transport) {
    m_Channel.CountReceived();
    const size_t headerLength = HeaderLength();
    if (message.size() < headerLength) {
        m_Channel.RaiseCustomError(fmt::format("{0} receive byte < 4", transport));
        return;
    }
    MemoryStream& stream = m_Channel.m_ReceiveStream;
    stream.Reset();
    stream.Write(message);
    stream.SetPosition(0);
    auto header = ReadHeader(stream);
    if (!header) return;
    const auto actual = static_cast<int32_t>(message.size() - headerLength);
    if (header->GetPacketLength() != actual) {
        m_Channel.RaiseCustomError(fmt::format("{0} receive want size:{1} not equal actual size {2}", transport,
                                               header->GetPacketLength(), actual));
        return;
    }
    m_Channel.FirePacket(ShiftToBody(stream, message.size()), std::move(header));
}

PoolRef<IPacketHeader> PacketFramer::ReadHeader(MemoryStream& source) {
    std::any customErrorData;
    auto header = m_Channel.m_Helper->DeserializePacketHeader(source, customErrorData);
    if (customErrorData.has_value()) m_Channel.RaiseCustomError(customErrorData);
    return header;
}

bool PacketFramer::TakeBody(MemoryStream& body, PoolRef<IPacketHeader> header) {
    try {
        m_Channel.ProcessPacketBody(body, std::move(header));
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        Fault(NetworkErrorCode::DeserializePacketError, e.what());
        return false;
    }
    return true;
}

MemoryStream& PacketFramer::ShiftToBody(MemoryStream& stream, size_t n) const {
    const size_t headerLength = HeaderLength();
    const size_t bodyLength = n - headerLength;
    std::memmove(stream.Data(), stream.Data() + headerLength, bodyLength);
    stream.SetLength(bodyLength);
    stream.SetPosition(0);
    return stream;
}

void PacketFramer::Fault(NetworkErrorCode code, const char* message) {
    m_Channel.m_Active = false;
    m_Channel.RaiseError(code, 0, message);
}

}  // namespace Vesk::Framework
