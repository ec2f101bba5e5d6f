/*
 * Runs libcurl transfers without blocking and puts their errors into words. The first Add sets up
 * libcurl and the multi handle; each later Perform advances the transfers and reports those that
 * ended. Until that first Add, Remove and Perform do nothing. An ended transfer stays attached
 * until Remove is called for it.
 */
#include "framework/CurlSupport.h"

#include <mutex>
#include <stdexcept>
#include <string_view>

#include "engine/Application.h"
#include "framework/Version.h"

namespace Vesk::Framework::Detail {

// If the set-up throws, call_once leaves the flag unset, so the next call tries again.
void EnsureCurlGlobal() {
    static std::once_flag s_Once;
    std::call_once(s_Once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    });
}

// The multi handle is made with the first transfer: a run that makes none never loads libcurl.
CurlMulti::CurlMulti() : m_Multi(nullptr) {}

CurlMulti::~CurlMulti() {
    // This frees the multi handle only; the easy handles still belong to whoever made them.
    if (m_Multi) curl_multi_cleanup(m_Multi);
}

bool CurlMulti::Add(CURL* easy) {
    if (!m_Multi) {
        EnsureCurlGlobal();
        m_Multi = curl_multi_init();
        if (!m_Multi) throw std::runtime_error("curl_multi_init failed");
    }
    // False means curl refused this handle, for example because it was already added; a failed
    // set-up throws instead.
    return curl_multi_add_handle(m_Multi, easy) == CURLM_OK;
}

void CurlMulti::Remove(CURL* easy) {
    if (m_Multi) curl_multi_remove_handle(m_Multi, easy);
}

void CurlMulti::Perform(std::vector<std::pair<CURL*, CURLcode>>& finished) {
    if (!m_Multi) return;
    curl_multi_perform(m_Multi, &m_Running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_Multi, &left)) {
        // Handle and result are copied out because curl's message does not survive removing the
        // handle, which the caller may do next.
        if (msg->msg == CURLMSG_DONE) finished.emplace_back(msg->easy_handle, msg->data.result);
    }
}

// curl keeps the pointer, so the buffer must hold CURL_ERROR_SIZE bytes and outlive the transfer.
// It is emptied first because curl may fail without writing to it.
void ApplyCommonOptions(CURL* easy, char* errorBuffer) {
    errorBuffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps curl from using signals for timeouts, which is unsuitable in a threaded program. The L
    // matters: curl reads a long from the variable arguments.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Addresses come from server answers: never let one reach file:// or another protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // A sixth redirect ends the transfer with an error, which breaks redirect loops.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // The product's version as its build information gives it, read per transfer: it is only
    // known once the launch has read that information. curl keeps its own copy of the text.
    const std::string agent = Engine::Application::productName + "/" + Version::GameVersion();
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
}

std::string DescribeCurlError(CURLcode code, const char* errorBuffer) {
    std::string text = curl_easy_strerror(code);
    if (errorBuffer && errorBuffer[0]) {
        std::string_view detail(errorBuffer);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
        // The detail is added only when it says more than the general text, so the same sentence
        // is not printed twice.
        if (!detail.empty() && detail != text) {
            text += ": ";
            text += detail;
        }
    }
    return text;
}

std::string DescribeHttpStatus(long status) {
    const char* reason = "";
    switch (status) {
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 408: reason = "Request Timeout"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 429: reason = "Too Many Requests"; break;
        case 500: reason = "Internal Server Error"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        default: break;
    }
    std::string text = "HTTP status " + std::to_string(status);
    // A status without a listed reason shows the number alone: 418 gives "HTTP status 418".
    if (reason[0]) text += std::string(" (") + reason + ")";
    return text;
}

}  // namespace Vesk::Framework::Detail
