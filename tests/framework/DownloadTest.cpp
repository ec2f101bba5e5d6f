/*
 * Runs transfers from a test server through the download component and checks the events, the
 * files on disk and the requests the server saw. A typical test serves a file, describes the
 * download, adds it and runs frames until its serial is finished; events arrive during those
 * frames and are collected in seen. Bytes go to a partial file first and reach the final path once
 * the length and hash checks pass, a rule several tests return to. Later tests swap the file for a
 * memory sink, bound the work per frame and try the speed meter alone.
 */
#include <zlib.h>

#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "WebFixture.h"
#include "framework/SpeedMeter.h"

namespace Vesk::Test {
namespace {

using namespace Framework;

std::string Md5Hex(const std::string& s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
    // Two hex digits and the terminating zero that snprintf writes.
    char hex[3];
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", md[i]);  // upper case: the check ignores case
        out += hex;
    }
    return out;
}

uint32_t Crc(const std::string& s) {
    // The inner call, with a null buffer, returns zlib's initial CRC value; the outer one runs the
    // content through it.
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

class DownloadTest : public WebFixture {
protected:
    std::filesystem::path Target(const std::string& name) { return dir / "out" / name; }
    bool WaitDone(int serial) {
        return RunUntil([&] { return Finished(serial); });
    }
    // A download of `content` (served at `path`) to Target(name), checked by length and one hash.
    DownloadInfo Checked(const std::string& name, const std::string& path, const std::string& content, bool md5) {
        DownloadInfo info;
        info.downloadPath = Target(name);
        info.downloadUri = Url(path);
        info.expectedLength = static_cast<int64_t>(content.size());
        if (md5)
            info.expectedMd5 = Md5Hex(content);
        else
            info.expectedCrc32 = Crc(content);
        // One retry means two attempts at most. The resume and sink cases that lose their first
        // attempt rely on it.
        info.maxRetries = 1;
        return info;
    }
};

TEST_F(DownloadTest, DownloadsWithProgressAndVerifiesBothHashes) {
    // The odd 17 bytes keep the size off any round block boundary, so a short last block has to be
    // handled too.
    auto content = MakeContent(3 * 1024 * 1024 + 17);
    auto path = WriteFile("pack/big.dat", content);
    DownloadInfo info;
    info.downloadPath = Target("sub/dir/big.dat");
    info.downloadUri = Url(path);
    info.expectedLength = static_cast<int64_t>(content.size());
    info.expectedCrc32 = Crc(content);
    info.expectedMd5 = Md5Hex(content);
    info.userData = std::string("pack");
    // Noted before adding, so the loop below can show that no event fires in the frame of the call
    // itself, only in later ones.
    int64_t addedIn = Engine::Time::frameCount;
    int id = download->AddDownload(info);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitDone(id));

    ASSERT_EQ(CountOf("success", id), 1u) << (Last("failure", id) ? Last("failure", id)->text : "");
    EXPECT_EQ(CountOf("failure", id), 0u);
    ASSERT_EQ(CountOf("start", id), 1u);
    EXPECT_GE(CountOf("update", id), 1u);
    // Starts below zero so that a first update reporting 0 bytes would still pass.
    int64_t last = -1;
    for (auto& s : seen) {
        EXPECT_GT(s.frame, addedIn);
        EXPECT_EQ(s.thread, mainThread);
        ASSERT_EQ(std::any_cast<std::string>(s.userData), "pack");
        if (s.kind != "update") continue;
        EXPECT_GE(s.current, last);  // progress never goes back
        EXPECT_EQ(s.total, static_cast<int64_t>(content.size()));
        last = s.current;
    }
    EXPECT_EQ(seen.front().kind, "start");
    EXPECT_EQ(seen.back().kind, "success");
    EXPECT_EQ(Last("success", id)->current, static_cast<int64_t>(content.size()));
    EXPECT_EQ(ReadFile(info.downloadPath), content);
    // On success the partial file is gone, leaving just the final one.
    EXPECT_FALSE(std::filesystem::exists(DownloadComponent::PartialPath(info.downloadPath)));
}

TEST_F(DownloadTest, CorruptAnswerFailsVerificationThenRetrySucceeds) {
    auto content = MakeContent(200000, 2);
    struct Case {
        std::string name;
        bool crc, md5;
        std::string message;
    } cases[] = {{"crc32", true, false, "CRC32 mismatch"}, {"md5", false, true, "MD5 mismatch"}};
    // No expected length is set and each case gives one hash, so that hash alone has to catch the
    // damage.
    for (auto& c : cases) {
        auto path = WriteFile(c.name + ".dat", content);
        server.CorruptNext(path, 1);
        DownloadInfo info;
        info.downloadPath = Target(c.name + ".dat");
        info.downloadUri = Url(path);
        if (c.crc) info.expectedCrc32 = Crc(content);
        if (c.md5) info.expectedMd5 = Md5Hex(content);
        info.maxRetries = 2;
        // The corrupt file must never be installed, not even for a moment.
        info.onFailure = [&](const DownloadFailureEventArgs&) {
            EXPECT_FALSE(std::filesystem::exists(info.downloadPath));
        };
        int id = download->AddDownload(info);
        ASSERT_TRUE(WaitDone(id)) << c.name;
        ASSERT_EQ(CountOf("failure", id), 1u) << c.name;
        auto* f = Last("failure", id);
        EXPECT_NE(f->text.find(c.message), std::string::npos) << f->text;
        EXPECT_TRUE(f->willRetry);
        // retryCount is the number of retries already made, so the first failure reports 0 of 2.
        EXPECT_EQ(f->retryCount, 0);
        EXPECT_EQ(f->totalRetryCount, 2);
        EXPECT_EQ(CountOf("success", id), 1u) << c.name;
        // Each attempt fires its own start event: one for the corrupt answer and one for the
        // retry.
        EXPECT_EQ(CountOf("start", id), 2u) << c.name;
        EXPECT_EQ(ReadFile(info.downloadPath), content) << c.name;
        // The retry starts from scratch: the corrupt bytes are not resumed.
        auto reqs = server.Requests(path);
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].range, "");
    }
}

TEST_F(DownloadTest, RetryLimitEndsInAFinalFailure) {
    auto path = WriteFile("flaky.dat", "data");
    // With -1 the server goes on failing, so all three attempts get a 503.
    server.FailNext(path, 503, -1);
    DownloadInfo info;
    info.downloadPath = Target("flaky.dat");
    info.downloadUri = Url(path);
    info.maxRetries = 2;
    int id = download->AddDownload(info);
    ASSERT_TRUE(WaitDone(id));
    // maxRetries counts the attempts after the first: 2 allows 1 + 2 = 3 attempts, and each one
    // reports a failure.
    ASSERT_EQ(CountOf("failure", id), 3u);
    int expectRetry = 0;
    for (auto& s : seen) {
        if (s.kind != "failure") continue;
        EXPECT_EQ(s.retryCount, expectRetry);
        EXPECT_EQ(s.totalRetryCount, 2);
        // For retryCount 0, 1 and 2 this expects true, true and false: the last failure is the
        // final one.
        EXPECT_EQ(s.willRetry, expectRetry < 2);
        EXPECT_NE(s.text.find("503"), std::string::npos) << s.text;
        ++expectRetry;
    }
    EXPECT_EQ(CountOf("success", id), 0u);
    EXPECT_EQ(server.RequestCount(path), 3);
    EXPECT_FALSE(std::filesystem::exists(info.downloadPath));
    // A download that has failed for good is forgotten, so its serial is no longer known.
    EXPECT_FALSE(download->HasDownload(id));
}

TEST_F(DownloadTest, RetryWaitsForTheRetryDelay) {
    auto path = WriteFile("later.dat", "later");
    server.FailNext(path, 500, 1);
    // The component reads time through this variable, so the test decides when the delay has
    // passed, however long the frames really take.
    double now = 100.0;
    download->clock = [&] { return now; };
    download->retryDelay = 5.0f;
    int id = download->AddDownload(Target("later.dat"), Url(path));
    ASSERT_TRUE(RunUntil([&] { return CountOf("failure", id) == 1; }));
    // Gives the retry twenty frames in which it could start too early.
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(server.RequestCount(path), 1);  // the clock has not moved
    // Moves the clock by exactly retryDelay: 100 + 5 = 105 has to be enough to start the second
    // request.
    now += 5.0;
    ASSERT_TRUE(WaitDone(id));
    EXPECT_EQ(CountOf("success", id), 1u);
    EXPECT_EQ(server.RequestCount(path), 2);
}

TEST_F(DownloadTest, CutAnswerLeavesOnlyThePartialFileAndResumesWithRange) {
    auto content = MakeContent(500000, 3);
    auto path = WriteFile("cut.dat", content);
    server.DropAfter(path, 200000, 1);
    DownloadInfo info;
    info.downloadPath = Target("cut.dat");
    info.downloadUri = Url(path);
    info.expectedMd5 = Md5Hex(content);
    // Without retries the cut ends the download, so the partial file can be examined before a
    // second download picks it up.
    info.maxRetries = 0;
    int id = download->AddDownload(info);
    ASSERT_TRUE(WaitDone(id));
    ASSERT_EQ(FinalFailures(id), 1u);
    // Never a half file under the final name; the partial one keeps what arrived.
    EXPECT_FALSE(std::filesystem::exists(info.downloadPath));
    auto part = DownloadComponent::PartialPath(info.downloadPath);
    ASSERT_TRUE(std::filesystem::exists(part));
    // Measured rather than taken to be 200000, since the amount written before the cut is not
    // fixed. The prefix check, the start event and the Range header below all use this value.
    auto have = std::filesystem::file_size(part);
    EXPECT_EQ(ReadFile(part), content.substr(0, have));

    // A new download for the same path, not a retry: what links the two is the partial file on
    // disk.
    int again = download->AddDownload(info);
    ASSERT_TRUE(WaitDone(again));
    ASSERT_EQ(CountOf("success", again), 1u) << (Last("failure", again) ? Last("failure", again)->text : "");
    EXPECT_EQ(Last("start", again)->current, static_cast<int64_t>(have));
    auto reqs = server.Requests(path);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].range, "bytes=" + std::to_string(have) + "-");
    // The expected MD5 covers the whole content, so joining the old and new bytes wrongly would
    // fail here.
    EXPECT_EQ(ReadFile(info.downloadPath), content);
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(DownloadTest, ResumeOfAnEarlierRunsPartialFile) {
    auto content = MakeContent(300000, 4);
    // The partial file decides the first request. With 123456 of 300000 bytes the client asks for
    // the rest; with all 300000 it needs no request; with 300005 it can't be a prefix, so the
    // client asks for the whole file. The corrupt case is only found out by the hash after the
    // transfer, and then uses up the one retry.
    struct Case {
        std::string name;
        bool serverRanges;
        std::string partial;  // what the killed run left
        bool expectRange;
    } cases[] = {
        {"server resumes", true, content.substr(0, 123456), true},
        {"server ignores ranges", false, content.substr(0, 123456), true},
        {"partial is corrupt", true, std::string(1000, 'x'), true},
        {"partial is complete", true, content, false},
        {"partial too long", true, content + "extra", false},
    };
    for (auto& c : cases) {
        server.SetRangeSupport(c.serverRanges);
        // The offset of c in the array is its index, which gives each case its own file, target
        // and request log.
        auto name = "resume-" + std::to_string(&c - cases) + ".dat";
        auto path = WriteFile(name, content);
        auto info = Checked(name, path, content, true);
        // Write takes a path relative to the test directory, so the absolute partial path is
        // converted first.
        dir.Write(std::filesystem::relative(DownloadComponent::PartialPath(info.downloadPath), dir.path()).string(),
                  c.partial);
        int id = download->AddDownload(info);
        ASSERT_TRUE(WaitDone(id)) << c.name;
        EXPECT_EQ(CountOf("success", id), 1u) << c.name;
        EXPECT_EQ(ReadFile(info.downloadPath), content) << c.name;
        auto reqs = server.Requests(path);
        if (c.expectRange) {
            ASSERT_FALSE(reqs.empty()) << c.name;
            // Holds even when the server ignores ranges: the client has to ask first and then cope
            // with an answer that holds the whole file.
            EXPECT_EQ(reqs[0].range, "bytes=" + std::to_string(c.partial.size()) + "-") << c.name;
        } else if (c.partial.size() == content.size()) {
            EXPECT_TRUE(reqs.empty()) << c.name;  // verified and installed without a transfer
        } else {
            ASSERT_FALSE(reqs.empty()) << c.name;
            EXPECT_EQ(reqs[0].range, "") << c.name;
        }
    }
}

TEST_F(DownloadTest, RangeRefusedByServerStartsOver) {
    // Without an expected length the client can not tell a too-long partial file: the server's
    // 416 answer makes it start over instead of failing.
    auto content = MakeContent(4000, 5);
    auto path = WriteFile("short.dat", content);
    auto target = Target("short.dat");
    dir.Write(std::filesystem::relative(DownloadComponent::PartialPath(target), dir.path()).string(),
              MakeContent(9000, 6));
    int id = download->AddDownload(target, Url(path));
    ASSERT_TRUE(WaitDone(id));
    EXPECT_EQ(CountOf("success", id), 1u);
    // Starting over after the refused range is not reported as a failure.
    EXPECT_EQ(CountOf("failure", id), 0u);
    EXPECT_EQ(ReadFile(target), content);
    auto reqs = server.Requests(path);
    ASSERT_EQ(reqs.size(), 2u);
    // The 9000 bytes on disk exceed the 4000 served, so this range begins past the end of the
    // file.
    EXPECT_EQ(reqs[0].range, "bytes=9000-");
    EXPECT_EQ(reqs[1].range, "");
}

TEST_F(DownloadTest, LengthMismatchIsAFailureAndNothingIsInstalled) {
    auto path = WriteFile("len.dat", "12345");
    DownloadInfo info;
    info.downloadPath = Target("len.dat");
    info.downloadUri = Url(path);
    // One more than the five bytes served, so the transfer itself completes and the length check
    // is what fails.
    info.expectedLength = 6;
    info.maxRetries = 0;
    int id = download->AddDownload(info);
    ASSERT_TRUE(WaitDone(id));
    ASSERT_EQ(FinalFailures(id), 1u);
    EXPECT_NE(Last("failure", id)->text.find("Length mismatch"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(info.downloadPath));
    // Unlike after a cut connection, the partial file is removed: the answer was complete but
    // wrong, so there is nothing worth resuming.
    EXPECT_FALSE(std::filesystem::exists(DownloadComponent::PartialPath(info.downloadPath)));
}

TEST_F(DownloadTest, ReplacesAnExistingFileOnlyWhenTheNewOneIsComplete) {
    auto content = MakeContent(100000, 7);
    auto path = WriteFile("replace.dat", content);
    auto target = Target("replace.dat");
    // This is the same file as target, put there before the download starts.
    dir.Write("out/replace.dat", "old version");
    server.FailNext(path, 500, 1);
    DownloadInfo info;
    info.downloadPath = target;
    info.downloadUri = Url(path);
    info.maxRetries = 1;
    // Runs after the failed first attempt, when the old file must still be whole.
    info.onFailure = [&](const DownloadFailureEventArgs&) { EXPECT_EQ(ReadFile(target), "old version"); };
    int id = download->AddDownload(info);
    ASSERT_TRUE(WaitDone(id));
    EXPECT_EQ(CountOf("success", id), 1u);
    EXPECT_EQ(ReadFile(target), content);
}

TEST_F(DownloadTest, ConcurrentDownloadsRespectTheLimit) {
    download->maxConcurrentDownloads = 3;
    std::vector<std::pair<int, std::string>> all;
    for (int i = 0; i < 10; ++i) {
        // Size and seed differ for each file, from 50000 bytes with seed 10 to 59000 with seed 19,
        // so content landing under the wrong name would show.
        auto content = MakeContent(50000 + static_cast<size_t>(i) * 1000, 10 + static_cast<unsigned>(i));
        auto path = WriteFile("many/" + std::to_string(i) + ".dat", content);
        server.SetDelay(path, std::chrono::milliseconds(20));  // keeps several in flight at once
        all.emplace_back(download->AddDownload(Target("many/" + std::to_string(i) + ".dat"), Url(path)), content);
    }
    size_t maxWorking = 0;
    ASSERT_TRUE(RunUntil([&] {
        // Sampled before the finished check, so the peak is recorded on each poll, the last one
        // included.
        maxWorking = std::max(maxWorking, download->WorkingAgentCount());
        for (auto& [id, c] : all)
            if (!Finished(id)) return false;
        return true;
    }));
    EXPECT_LE(maxWorking, 3u);
    // The lower bound shows that downloads really overlap; running them one by one would satisfy
    // the upper bound alone.
    EXPECT_GE(maxWorking, 2u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(CountOf("success", all[i].first), 1u) << i;
        EXPECT_EQ(ReadFile(Target("many/" + std::to_string(i) + ".dat")), all[i].second) << i;
    }
    EXPECT_EQ(download->WaitingTaskCount(), 0u);
}

TEST_F(DownloadTest, CancelledDownloadFiresNothingMoreAndKeepsItsPartialFile) {
    auto content = MakeContent(2 * 1024 * 1024, 8);
    auto path = WriteFile("cancel.dat", content);
    DownloadInfo info;
    info.downloadPath = Target("cancel.dat");
    info.downloadUri = Url(path);
    int id = 0;
    // id is captured by reference and set when AddDownload returns. That is early enough, because
    // events fire in later frames and not inside the call.
    info.onUpdate = [&](const DownloadUpdateEventArgs&) { download->RemoveDownload(id); };
    id = download->AddDownload(info);
    ASSERT_TRUE(RunUntil([&] { return !download->HasDownload(id); }));
    for (int i = 0; i < 30; ++i) Frame();  // delivers what was queued, and whatever would follow
    EXPECT_EQ(CountOf("start", id), 1u);
    // The update that cancels must be the last event, even if more bytes had arrived by then.
    EXPECT_EQ(CountOf("update", id), 1u);
    EXPECT_EQ(CountOf("success", id) + CountOf("failure", id), 0u);
    EXPECT_FALSE(std::filesystem::exists(info.downloadPath));
    // Cancelling keeps the bytes on disk, so a later download to this path could resume from them.
    EXPECT_TRUE(std::filesystem::exists(DownloadComponent::PartialPath(info.downloadPath)));
}

TEST_F(DownloadTest, CallbackCancelsADownloadOfTheSameBatchBeforeItStarts) {
    auto a = WriteFile("a.dat", "A");
    auto b = WriteFile("b.dat", "B");
    int second = 0;
    DownloadInfo first;
    first.downloadPath = Target("a.dat");
    first.downloadUri = Url(a);
    // second is filled in after this lambda is made but before any frame runs, so the callback
    // sees the real serial. The removal has to succeed even though both downloads were queued
    // together.
    first.onStart = [&](const DownloadStartEventArgs&) { EXPECT_TRUE(download->RemoveDownload(second)); };
    int id = download->AddDownload(first);
    second = download->AddDownload(Target("b.dat"), Url(b));
    ASSERT_TRUE(WaitDone(id));
    // Extra frames after the first download ends, so that a start event still queued for the
    // cancelled one would show up.
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(CountOf("start", second), 0u);
    EXPECT_EQ(server.RequestCount(b), 0);
    EXPECT_FALSE(std::filesystem::exists(Target("b.dat")));
}

TEST_F(DownloadTest, RejectsEmptyArgumentsAndASecondDownloadToTheSamePath) {
    auto path = WriteFile("dup.dat", "dup");
    // 0 is the answer for a refused download; accepted ones get a positive serial.
    EXPECT_EQ(download->AddDownload("", Url(path)), 0);
    EXPECT_EQ(download->AddDownload(Target("x"), ""), 0);
    int first = download->AddDownload(Target("dup.dat"), Url(path));
    EXPECT_GT(first, 0);
    // Refused because the first download to this path is still pending, not because a file exists.
    EXPECT_EQ(download->AddDownload(Target("dup.dat"), Url(path)), 0);
    ASSERT_TRUE(WaitDone(first));
}

TEST_F(DownloadTest, PathsAreFoundAmongManyQueuedAndFreedWhenTheirDownloadEnds) {
    auto path = WriteFile("one.dat", "one");
    // An update of twenty thousand resources queues them in one frame.
    std::vector<int> ids;
    for (int i = 0; i < 20000; ++i)
        ids.push_back(download->AddDownload(Target("many/" + std::to_string(i)), Url(path)));
    // No zero among the serials means that none of the twenty thousand was refused.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
    EXPECT_EQ(download->AddDownload(Target("many/0"), Url(path)), 0);
    EXPECT_EQ(download->AddDownload(Target("many").string() + "//19999", Url(path)), 0) << "the same path, spelt apart";
    EXPECT_TRUE(download->RemoveDownload(ids[5]));
    EXPECT_GT(download->AddDownload(Target("many/5"), Url(path)), 0);
    // One was removed and one added in its place, so the count is back at 20000.
    EXPECT_EQ(download->RemoveAllDownloads(), 20000);
    EXPECT_GT(download->AddDownload(Target("many/0"), Url(path)), 0);
    download->RemoveAllDownloads();

    // Ended for good, by success or by a final failure: the path takes a new download, even from
    // the callback that reports the end.
    int again = -1;
    DownloadInfo ok;
    ok.downloadPath = Target("again.dat");
    ok.downloadUri = Url(path);
    ok.onSuccess = [&](const DownloadSuccessEventArgs&) {
        again = download->AddDownload(Target("again.dat"), Url(path));
    };
    // The success callback runs before this wait ends, so again already holds the new serial in
    // the next line.
    ASSERT_TRUE(WaitDone(download->AddDownload(ok)));
    EXPECT_GT(again, 0);
    ASSERT_TRUE(WaitDone(again));
    DownloadInfo missing;
    missing.downloadPath = Target("missing.dat");
    missing.downloadUri = Url("/no/such/file");
    missing.maxRetries = 1;
    int retried = -1;
    missing.onFailure = [&](const DownloadFailureEventArgs& e) {
        // With maxRetries at 1 the first failure still has a retry ahead and the second has not,
        // so this adds a download just once.
        if (e.WillRetry) retried = download->AddDownload(Target("missing.dat"), Url(path));
    };
    ASSERT_TRUE(WaitDone(download->AddDownload(missing)));
    EXPECT_EQ(retried, 0) << "a download that will retry still holds its path";
    // After the final failure the path is free again.
    EXPECT_GT(download->AddDownload(Target("missing.dat"), Url(path)), 0);
}

// Keeps what it is given in memory; can refuse bytes for a while, or fail once at an offset.
class MemorySink : public DownloadSink {
public:
    std::string data;
    int restarts = 0, refusals = 0;
    int refuseNext = 0;   // answers Full this many times
    int64_t failAt = -1;  // fails the write that would pass this many bytes, once
    // Tells the downloader how many bytes are already held, which is the offset a retry continues
    // from.
    int64_t Resume() override { return static_cast<int64_t>(data.size()); }
    void Restart() override {
        data.clear();
        ++restarts;
    }
    WriteResult Write(std::string_view bytes) override {
        // Full means that nothing was taken: the caller has to offer the same bytes again later,
        // or there would be a gap in data.
        if (refuseNext > 0) {
            --refuseNext;
            ++refusals;
            return WriteResult::Full;
        }
        // A block that would cross the limit is refused as a whole and nothing of it is stored.
        // With failAt at 300000, a sink holding 290000 bytes fails a 16000 byte write. Setting
        // failAt back to -1 lets the next attempt pass.
        if (failAt >= 0 && static_cast<int64_t>(data.size() + bytes.size()) > failAt) {
            failAt = -1;
            m_Error = "sink refused the bytes";
            return WriteResult::Failed;
        }
        m_Error.clear();
        data.append(bytes);
        return WriteResult::Taken;
    }
    std::string Error() const override { return m_Error; }

private:
    std::string m_Error;
};

TEST_F(DownloadTest, SinkTakesTheBytesInsteadOfAFile) {
    auto content = MakeContent(600000, 12);
    // The restart counts tell two recoveries apart. After a cut connection the sink's bytes are
    // still good, so the retry continues and the count stays at 1. After a failed write they are
    // dropped and the sink is restarted, which makes 2.
    struct Case {
        std::string name;
        int refuse;
        int64_t failAt;
        uint64_t dropAfter;  // 0: the server sends everything
        int restarts;        // the first attempt's start counts one
    } cases[] = {
        {"whole", 0, -1, 0, 1},
        {"full for a while", 3, -1, 0, 1},
        {"cut connection resumes after what the sink holds", 0, -1, 250000, 1},
        {"failed sink starts over", 0, 300000, 0, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto name = "sink/" + std::to_string(&c - cases) + ".dat";
        auto path = WriteFile(name, content);
        if (c.dropAfter) server.DropAfter(path, c.dropAfter, 1);
        auto sink = std::make_shared<MemorySink>();
        sink->refuseNext = c.refuse;
        sink->failAt = c.failAt;
        auto info = Checked(name, path, content, false);
        info.sink = sink;
        int id = download->AddDownload(info);
        ASSERT_TRUE(WaitDone(id));
        ASSERT_EQ(CountOf("success", id), 1u) << (Last("failure", id) ? Last("failure", id)->text : "");
        EXPECT_EQ(sink->data, content);
        EXPECT_EQ(sink->restarts, c.restarts);
        EXPECT_EQ(sink->refusals, c.refuse);
        // downloadPath is still set, but with a sink neither the final nor the partial file may
        // appear.
        EXPECT_FALSE(std::filesystem::exists(info.downloadPath));
        EXPECT_FALSE(std::filesystem::exists(DownloadComponent::PartialPath(info.downloadPath)));
        auto reqs = server.Requests(path);
        // The conditional binds more loosely than ||, so this reads as (dropped or failing) ? 2 :
        // 1. Being refused with Full costs no extra request.
        ASSERT_EQ(reqs.size(), c.dropAfter || c.failAt >= 0 ? 2u : 1u);
        if (c.dropAfter) {
            // Last gives the start event of the second attempt, whose current length is what the
            // sink held at that point.
            int64_t resumedAt = Last("start", id)->current;
            EXPECT_GT(resumedAt, 0);
            EXPECT_EQ(reqs[1].range, "bytes=" + std::to_string(resumedAt) + "-");
        } else if (reqs.size() == 2) {
            // Only the failing sink gets here, and its retry asks for the whole file. The failure
            // text is the sink's own error, passed on unchanged.
            EXPECT_EQ(reqs[1].range, "");
            EXPECT_EQ(Last("failure", id)->text, "sink refused the bytes");
        }
    }
}

TEST_F(DownloadTest, SpeedFallsToZeroOnceTheWindowHasPassed) {
    double now = 10.0;
    download->clock = [&] { return now; };
    auto path = WriteFile("speed.dat", MakeContent(100000, 9));
    int id = download->AddDownload(Target("speed.dat"), Url(path));
    ASSERT_TRUE(RunUntil([&] {
        // The clock has to move while data arrives, because a speed needs a time span; each poll
        // counts as a hundredth of a second.
        now += 0.01;
        return Finished(id);
    }));
    EXPECT_GT(download->CurrentSpeed(), 0.0f);
    // Longer than the time over which the component averages, so the bytes received before no
    // longer count.
    now += 2.0;
    Frame();
    EXPECT_EQ(download->CurrentSpeed(), 0.0f);
}

TEST_F(DownloadTest, PerFrameByteAndTimeBudgetsBoundEachFramesWork) {
    auto content = MakeContent(3 * 1024 * 1024, 11);
    auto path = WriteFile("budget.dat", content);
    struct Case {
        size_t bytes;     // maxBytesPerFrame
        float seconds;    // maxSecondsPerFrame: a millionth of a second is over after one write
        int64_t largest;  // what one frame may take: one write may overshoot by curl's receive buffer
    };
    // Each case sets one budget and leaves the other at zero, so the two are tested apart. The
    // limits are 64 KiB + 256 KiB = 327680 bytes for the byte budget and 262144 for the time
    // budget.
    for (const Case& c : {Case{64 * 1024, 0.0f, 64 * 1024 + 256 * 1024}, Case{0, 1e-6f, 256 * 1024}}) {
        SCOPED_TRACE(c.bytes);
        download->maxBytesPerFrame = c.bytes;
        download->maxSecondsPerFrame = c.seconds;
        DownloadInfo info;
        info.downloadPath = Target("budget" + std::to_string(c.bytes) + ".dat");
        info.downloadUri = Url(path);
        info.expectedMd5 = Md5Hex(content);
        int64_t last = 0, largest = 0;
        int updates = 0;
        info.onUpdate = [&](const DownloadUpdateEventArgs& e) {
            // The growth since the previous update stands for what one frame took in.
            largest = std::max(largest, e.CurrentLength - last);
            last = e.CurrentLength;
            ++updates;
        };
        int id = download->AddDownload(info);
        ASSERT_TRUE(WaitDone(id));
        ASSERT_EQ(CountOf("success", id), 1u) << (Last("failure", id) ? Last("failure", id)->text : "");
        EXPECT_EQ(ReadFile(info.downloadPath), content);  // paused and resumed without losing a byte
        EXPECT_LE(largest, c.largest);
        // If no frame may exceed the limit, the 3145728 bytes need many updates: at least 9 in the
        // first case (3145728 / 327680, rounded down) and 12 in the second.
        EXPECT_GE(updates, static_cast<int>(content.size() / c.largest));
    }
}

TEST_F(DownloadTest, StalledServerTimesOut) {
    auto path = WriteFile("stall.dat", "never");
    // Far longer than the one second timeout, so no answer can come before the client gives up.
    server.SetDelay(path, std::chrono::seconds(60));
    download->timeout = 1.0f;
    DownloadInfo info;
    info.downloadPath = Target("stall.dat");
    info.downloadUri = Url(path);
    info.maxRetries = 0;
    int id = download->AddDownload(info);
    ASSERT_TRUE(WaitDone(id));
    ASSERT_EQ(FinalFailures(id), 1u);
    // Leaves out the first letter so that both "Timeout" and "timeout" match.
    EXPECT_NE(Last("failure", id)->text.find("imeout"), std::string::npos) << Last("failure", id)->text;
    EXPECT_FALSE(std::filesystem::exists(info.downloadPath));
}

TEST(SpeedMeter, AveragesOverTheSlidingWindow) {
    struct Poll {
        double t;
        int64_t bytes;
        double expected;  // speed right after this poll
    };
    // Worked numbers for a window of one second. In the burst case 100 bytes over the 0.1 s since
    // the previous poll give 1000 per second. In the old sample case the 1000 bytes of 0.5 are 1.1
    // s old at 1.6 and no longer count. In the idle case 250 bytes are spread over 0.25, 0.5 and
    // then 0.75 s, giving 1000, 500 and 333.3.
    struct Case {
        std::string name;
        std::vector<Poll> polls;
    } cases[] = {
        {"first poll has no interval", {{0.0, 1000, 0.0}}},
        {"steady", {{0.0, 0, 0.0}, {0.5, 500, 1000.0}, {1.0, 500, 1000.0}, {1.5, 500, 1000.0}}},
        {"short burst counts from the previous poll", {{0.0, 0, 0.0}, {0.1, 100, 1000.0}}},
        {"old samples leave the window", {{0.0, 0, 0.0}, {0.5, 1000, 2000.0}, {1.6, 0, 0.0}}},
        {"idle frames do not reset the span",
         {{0.0, 0, 0.0}, {0.25, 250, 1000.0}, {0.5, 0, 500.0}, {0.75, 0, 1000.0 / 3}}},
    };
    for (auto& c : cases) {
        // A new meter for each case, since earlier polls would change the result.
        SpeedMeter m(1.0);
        for (auto& p : c.polls) {
            m.Poll(p.t, p.bytes);
            EXPECT_NEAR(m.Speed(p.t), p.expected, 1e-6) << c.name << " at " << p.t;
        }
    }
}

}  // namespace
}  // namespace Vesk::Test
