#pragma once
#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/GameEventArgs.h"

namespace Vesk::Framework {

// Fired when a web request is handed to the network (in the frame after it was added or later).
class WebRequestStartEventArgs : public GameEventArgsOf<WebRequestStartEventArgs> {
public:
    int SerialId = 0;
    std::string WebRequestUri;
    std::any UserData;

    static PoolRef<WebRequestStartEventArgs> Create(int serialId, std::string uri, std::any userData) {
        return Make<&Self::SerialId, &Self::WebRequestUri, &Self::UserData>(serialId, std::move(uri),
                                                                            std::move(userData));
    }
    void Clear() override {
        SerialId = 0;
        WebRequestUri.clear();
        UserData.reset();
    }
};

// A 2xx answer: its status and its body.
class WebRequestSuccessEventArgs : public GameEventArgsOf<WebRequestSuccessEventArgs> {
public:
    int SerialId = 0;
    std::string WebRequestUri;
    long StatusCode = 0;
    std::any UserData;

    std::string_view GetWebResponseText() const {
        return {reinterpret_cast<const char*>(m_Bytes.data()), m_Bytes.size()};
    }

    static PoolRef<WebRequestSuccessEventArgs> Create(int serialId, std::string uri, long status,
                                                      std::vector<uint8_t> bytes, std::any userData) {
        return Make<&Self::SerialId, &Self::WebRequestUri, &Self::StatusCode, &Self::m_Bytes, &Self::UserData>(
            serialId, std::move(uri), status, std::move(bytes), std::move(userData));
    }
    void Clear() override {
        SerialId = 0;
        WebRequestUri.clear();
        StatusCode = 0;
        UserData.reset();
        // Pooled records live for the process: do not keep a large answer's memory.
        std::vector<uint8_t>().swap(m_Bytes);
    }

private:
    std::vector<uint8_t> m_Bytes;
};

// No answer (connection, timeout, too large) or a non-2xx answer; StatusCode is 0 without one.
class WebRequestFailureEventArgs : public GameEventArgsOf<WebRequestFailureEventArgs> {
public:
    int SerialId = 0;
    std::string WebRequestUri;
    long StatusCode = 0;
    std::string ErrorMessage;
    std::any UserData;

    static PoolRef<WebRequestFailureEventArgs> Create(int serialId, std::string uri, long status,
                                                      std::string errorMessage, std::any userData) {
        return Make<&Self::SerialId, &Self::WebRequestUri, &Self::StatusCode, &Self::ErrorMessage, &Self::UserData>(
            serialId, std::move(uri), status, std::move(errorMessage), std::move(userData));
    }
    void Clear() override {
        SerialId = 0;
        WebRequestUri.clear();
        StatusCode = 0;
        ErrorMessage.clear();
        UserData.reset();
    }
};

}  // namespace Vesk::Framework
