#pragma once
#include <curl/curl.h>
#include <string>
#include <utility>
#include <vector>

namespace Vesk::Framework::Detail {

// libcurl's process-wide set-up, done once before the first handle.
void EnsureCurlGlobal();

// One multi handle, driven without blocking from a component's Update.
class CurlMulti {
public:
    CurlMulti();
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    bool Add(CURL* easy);
    void Remove(CURL* easy);
    // Moves every transfer that can move without waiting; appends those that ended.
    void Perform(std::vector<std::pair<CURL*, CURLcode>>& finished);
    int Running() const { return m_Running; }

private:
    CURLM* m_Multi;
    int m_Running = 0;
};

// Options every transfer gets: http and https only (also after a redirect), a bounded number of
// redirects, no signals, an error buffer.
void ApplyCommonOptions(CURL* easy, char* errorBuffer);

// "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9: Connection refused".
std::string DescribeCurlError(CURLcode code, const char* errorBuffer);
// "HTTP status 404 (Not Found)".
std::string DescribeHttpStatus(long status);

}  // namespace Vesk::Framework::Detail
