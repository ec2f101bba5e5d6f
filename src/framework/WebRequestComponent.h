#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "framework/WebForm.h"
#include "framework/WebRequestEventArgs.h"

namespace Vesk::Framework {

// Everything about one request. GET without a body unless `post` is set.
struct WebRequestInfo {
    std::string uri;
    bool post = false;
    std::string body;         // raw bytes of a POST
    std::string contentType;  // of the POST body; "application/octet-stream" when empty
    std::vector<std::pair<std::string, std::string>> headers;
    float timeout = 0.0f;  // seconds for the whole request; 0 takes the component's timeout
    std::any userData;
    // Optional, called on the main thread just before the matching event is fired.
    std::function<void(const WebRequestSuccessEventArgs&)> onSuccess;
    std::function<void(const WebRequestFailureEventArgs&)> onFailure;
};

// HTTP requests on libcurl's multi interface, driven from Update on the main thread (no thread
// of its own). Outcomes reach the EventComponent as pooled events (and the optional callbacks)
// in a frame after the one the request was added in: a 2xx answer is a success with its status
// and body, anything else — no connection, a timeout, a non-2xx status, an oversized answer —
// a failure with a message.
class WebRequestComponent : public FrameworkComponent {
public:
    WebRequestComponent();
    ~WebRequestComponent() override;

    float timeout = 30.0f;                        // seconds, per request unless it sets its own
    int maxConcurrentRequests = 8;                // more wait in order
    size_t maxResponseBytes = 64u * 1024 * 1024;  // larger answers fail instead of exhausting memory

    // Each returns the request's serial id (from 1, per component).
    int AddWebRequest(std::string uri, std::any userData = {});
    int AddWebRequest(std::string uri, std::vector<uint8_t> postData, std::any userData = {});
    int AddWebRequest(std::string uri, const WebForm& form, std::any userData = {});
    int AddWebRequest(WebRequestInfo info);

    // Drops a request that has not been delivered yet; it fires nothing. False if unknown.
    bool RemoveWebRequest(int serialId);
    int RemoveAllWebRequests();
    bool HasWebRequest(int serialId) const;

    size_t WaitingTaskCount() const;   // not yet handed to the network
    size_t WorkingAgentCount() const;  // in flight

    void Update() override;
    void OnDestroy() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace Vesk::Framework
