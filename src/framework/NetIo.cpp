#include "framework/NetIo.h"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

#include "framework/Log.h"

namespace Vesk::Framework {
namespace {

struct IoThread {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;

    IoThread() {
        thread = std::thread([this] {
            for (;;) {
                try {
                    context.run();
                    return;
                } catch (const std::exception& e) {
                    // A completion must not take the I/O thread down with it.
                    Log::Error("Network I/O completion failed: {0}", e.what());
                }
            }
        });
        thread.detach();
    }
};

IoThread& Instance() {
    // Never destroyed: completions may still be pending at exit.
    static IoThread* s_Io = new IoThread();
    return *s_Io;
}

}  // namespace

boost::asio::io_context& NetIo::Context() { return Instance().context; }

}  // namespace Vesk::Framework
