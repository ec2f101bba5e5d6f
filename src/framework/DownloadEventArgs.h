#pragma once
#include <any>
#include <cstdint>
#include <string>

#include "framework/GameEventArgs.h"

namespace Vesk::Framework {

// Fields shared by the download events. Lengths are bytes; TotalLength is -1 while unknown.
struct DownloadEventFields {
    int SerialId = 0;
    std::string DownloadPath;  // the final file name (data goes to DownloadPath + ".download")
    std::string DownloadUri;
    int64_t CurrentLength = 0;
    int64_t TotalLength = -1;
    std::any UserData;

    void ClearFields() {
        SerialId = 0;
        DownloadPath.clear();
        DownloadUri.clear();
        CurrentLength = 0;
        TotalLength = -1;
        UserData.reset();
    }
};

// An attempt begins (also each retry). CurrentLength is what a resumed attempt already has.
class DownloadStartEventArgs : public GameEventArgsWith<DownloadStartEventArgs, DownloadEventFields> {
public:
    int RetryCount = 0;  // retries spent before this attempt
    static PoolRef<DownloadStartEventArgs> Create(const DownloadEventFields& f, int retryCount) {
        auto e = GameEventArgsWith::Create(f);
        e->RetryCount = retryCount;
        return e;
    }
    void Clear() override {
        ClearFields();
        RetryCount = 0;
    }
};

// Progress, at most once per frame and only when bytes arrived.
class DownloadUpdateEventArgs : public GameEventArgsWith<DownloadUpdateEventArgs, DownloadEventFields> {};

// The file is complete, verified and in place under DownloadPath.
class DownloadSuccessEventArgs : public GameEventArgsWith<DownloadSuccessEventArgs, DownloadEventFields> {};

// An attempt failed. WillRetry tells whether another attempt follows; the download has failed
// for good when RetryCount >= TotalRetryCount.
class DownloadFailureEventArgs : public GameEventArgsWith<DownloadFailureEventArgs, DownloadEventFields> {
public:
    std::string ErrorMessage;
    int RetryCount = 0;       // retries spent before the attempt that failed
    int TotalRetryCount = 0;  // retries allowed
    bool WillRetry = false;
    static PoolRef<DownloadFailureEventArgs> Create(const DownloadEventFields& f, std::string error, int retryCount,
                                                    int totalRetryCount, bool willRetry) {
        auto e = GameEventArgsWith::Create(f);
        e->ErrorMessage = std::move(error);
        e->RetryCount = retryCount;
        e->TotalRetryCount = totalRetryCount;
        e->WillRetry = willRetry;
        return e;
    }
    void Clear() override {
        ClearFields();
        ErrorMessage.clear();
        RetryCount = TotalRetryCount = 0;
        WillRetry = false;
    }
};

}  // namespace Vesk::Framework
