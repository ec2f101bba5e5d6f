/*
 * Runs development servers in one process until a signal or a time limit ends them. Registration
 * binds the command line to a shared options object; its callback passes a copy to Serve, which
 * blocks the stop signals, starts the HTTP server and then the packet server as requested, and
 * waits in WaitForStop. The signals must be blocked before a server starts, because the waiting
 * thread collects them synchronously. An interruption and an elapsed duration give different exit
 * codes.
 */
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/CliChecks.h"
#include "app/Commands.h"
#include "app/dev/DevServer.h"
#include "app/dev/HttpDevServer.h"

namespace Vesk::App {
namespace {

// Everything `vesk serve` takes; further development servers add their options here.
struct ServeOptions {
    DevServerOptions net;
    std::optional<double> duration;  // seconds; none = until interrupted
    std::optional<int> httpPort;     // HTTP dev server (update files, version and analytics endpoints)
    std::string httpRoot = ".";
};

// Waits for SIGINT/SIGTERM (blocked before any server thread starts) or the duration; true
// when a signal ended the wait.
bool WaitForStop(const std::optional<double>& duration) {
    // This set must match the one Serve blocks: sigtimedwait takes pending blocked signals, while
    // an unblocked one would get its default action and end the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The steady clock keeps the deadline unaffected by changes to the system time. Without a
    // duration only a signal ends the loop.
    auto deadline = duration ? std::optional(std::chrono::steady_clock::now() +
                                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::duration<double>(*duration)))
                             : std::nullopt;
    for (;;) {
        // Waits in slices of at most one second and works out the remainder each time: a duration
        // of 2.5 seconds gives about 1, 1 and 0.5.
        timespec wait{1, 0};
        if (deadline) {
            auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // tv_nsec must stay below one billion, so a remainder of a second or more keeps the
            // full slice.
            if (ns < 1000000000LL) wait = {0, static_cast<long>(ns)};
        }
        // A timeout or an unrelated interruption returns -1, and the loop goes round to check the
        // deadline again.
        if (sigtimedwait(&set, nullptr, &wait) > 0) return true;
    }
}

int Serve(ServeOptions options) {
    auto& o = options.net;
    bool net = o.kcpPort || o.udpPort || o.wsPort || o.wssPort || o.tcpPort;
    // httpPort is tested for presence, not value, so --http 0 counts as a request for a server.
    if (!net && !options.httpPort) {
        std::cerr << "vesk serve: nothing to serve; give at least one of --kcp, --udp, --ws, --wss, --tcp, --http\n";
        return Exit::Usage;
    }
    // The mutex keeps lines from different threads whole. Each copy of the callback shares
    // ownership of it, so it lives as long as the last copy.
    auto out = std::make_shared<std::mutex>();
    o.log = [out](const std::string& line) {
        std::lock_guard lock(*out);
        std::cout << "vesk serve: " << line << std::endl;
    };
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // New threads inherit the signal mask of the thread that creates them, so this has to precede
    // both Start calls. Otherwise a server thread could receive Ctrl-C and the process would end
    // without stopping its servers.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    Dev::HttpDevServer http;
    if (options.httpPort) {
        // The option's range check of 0 to 65535 makes the narrowing cast lossless. An empty host
        // means loopback only.
        auto port = http.Start(static_cast<uint16_t>(*options.httpPort), options.httpRoot,
                               o.host.empty() ? "127.0.0.1" : o.host);
        // Start answers the port in use, with 0 for failure; a request for port 0 therefore
        // succeeds with another number.
        if (port == 0) {
            std::cerr << "vesk serve: the HTTP server could not start (root '" << options.httpRoot << "')\n";
            return Exit::Config;
        }
        o.log("HTTP on " + http.BaseUrl() + " serving '" + options.httpRoot + "'");
        // HTTP alone waits and stops here; with a packet server as well, control falls through and
        // both run during the single wait below.
        if (!net) {
            bool interrupted = WaitForStop(options.duration);
            http.Stop();
            o.log("stopped after " + std::to_string(http.TotalRequestCount()) + " HTTP requests");
            return interrupted ? Exit::Interrupted : Exit::Ok;
        }
    }
    // Built only after o.log is set, so the options it receives carry the callback.
    DevServer server(o);
    std::string error;
    if (!server.Start(&error)) {
        std::cerr << "vesk serve: " << error << "\n";
        return Exit::Config;
    }
    if (o.loss > 0 || o.dup > 0 || o.delayMs > 0)
        o.log("datagrams: loss " + std::to_string(o.loss) + ", duplication " + std::to_string(o.dup) + ", delay " +
              std::to_string(o.delayMs) + " ms, seed " + std::to_string(o.seed));
    o.log("echoing packets; Ctrl-C stops");
    bool interrupted = WaitForStop(options.duration);
    server.Stop();
    o.log("stopped after echoing " + std::to_string(server.EchoedPackets()) + " packets");
    return interrupted ? Exit::Interrupted : Exit::Ok;
}

}  // namespace

void RegisterServeCommands(CLI::App& app) {
    // Parsing and the callback happen after this function has returned, so the options live on the
    // heap and the callback's captured pointer keeps them alive.
    auto options = std::make_shared<ServeOptions>();
    auto* cmd = app.add_subcommand("serve", "Run a development game server that echoes every packet");
    auto& o = options->net;
    auto port = IntegerRange(0, 65535);
    cmd->add_option("--kcp", o.kcpPort, "Serve KCP on this UDP port (0: any free port)")->check(port);
    cmd->add_option("--udp", o.udpPort, "Serve plain UDP datagrams on this port")->check(port);
    cmd->add_option("--ws", o.wsPort, "Serve WebSocket on this TCP port")->check(port);
    cmd->add_option("--wss", o.wssPort, "Serve WebSocket over TLS on this TCP port (needs --tls-cert, --tls-key)")
        ->check(port);
    cmd->add_option("--tcp", o.tcpPort, "Serve length-prefixed packets on this TCP port")->check(port);
    cmd->add_option("--tls-cert", o.tlsCertFile, "Certificate chain (PEM) for --wss")->check(CLI::ExistingFile);
    cmd->add_option("--tls-key", o.tlsKeyFile, "Private key (PEM) for --wss")->check(CLI::ExistingFile);
    cmd->add_option("--host", o.host, "Address to listen on (default 127.0.0.1)");
    cmd->add_option("--loss", o.loss, "Datagram loss probability on KCP and UDP, 0 to 1")->check(NumberRange(0.0, 1.0));
    cmd->add_option("--delay-ms", o.delayMs, "Delay every datagram sent on KCP and UDP")->check(IntegerRange(0, 60000));
    cmd->add_option("--dup", o.dup, "Datagram duplication probability on KCP and UDP, 0 to 1")
        ->check(NumberRange(0.0, 1.0));
    cmd->add_option("--seed", o.seed, "Seed of the simulated network");
    cmd->add_option("--http", options->httpPort, "Serve HTTP on this TCP port: files under --root, POST endpoints")
        ->check(port);
    cmd->add_option("--root", options->httpRoot, "Directory the HTTP server serves (default: .)")
        ->check(CLI::ExistingDirectory);
    cmd->add_option("--duration", options->duration, "Stop after this many seconds")->check(PositiveSeconds());
    // The callback has no return value, so the result of Serve leaves through SetExitCode.
    cmd->callback([options] { SetExitCode(Serve(*options)); });
}

}  // namespace Vesk::App
