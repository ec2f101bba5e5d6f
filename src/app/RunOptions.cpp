// The options of the commands that run the host's frame loop: one place, so that `vesk run`,
// `vesk demo` and `vesk lua` read them alike; a new option is one more line here.
#include <string>

#include "app/CliChecks.h"
#include "app/RenderOptions.h"
#include "app/Runtime.h"
#include "engine/SystemInfo.h"

namespace Vesk::App {
namespace {

// "FRAME" or "FRAME:FRAMES", both positive integers.
CLI::Validator PauseSpec() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            auto colon = s.find(':');
            // Without a colon, find returns npos, so substr takes the whole text and FRAMES
            // becomes "1": "30" reads as 30 and 1, "30:5" as 30 and 5.
            std::string at = s.substr(0, colon), frames = colon == std::string::npos ? "1" : s.substr(colon + 1);
            // CLI11 hands a validator the text by reference and lets it rewrite it; checking
            // copies leaves s as typed.
            std::string a = at, f = frames;
            if (!PositiveInteger()(a).empty() || !PositiveInteger()(f).empty())
                return "must be FRAME or FRAME:FRAMES with positive integers, not '" + s + "'";
            return {};
        },
        "FRAME[:FRAMES]");
}

// The keys come from SystemInfo itself, the same list that ApplyDeviceOptions prints when it
// rejects a --device value.
std::string DeviceHelp() {
    std::string keys;
    for (auto k : Engine::SystemInfo::Keys()) keys += (keys.empty() ? "" : ", ") + std::string(k);
    return "Device fact as KEY=VALUE, repeatable; keys: " + keys;
}

}  // namespace

void AddRunOptions(CLI::App& cmd, RunOptions& o, OptionScope scope) {
    // The Lua scope gets no --seconds, --fps, --mode, --answer-dialogs, --pause-at or render
    // options, so those fields keep their defaults there. CLI11 stores references into `o`, which
    // must therefore outlive the parse.
    const bool run = scope == OptionScope::Run;
    cmd.add_option("--frames", o.frames, run ? "Stop after N frames" : "Then run N fixed-step frames")
        ->check(PositiveInteger());
    if (run) cmd.add_option("--seconds", o.seconds, "Stop after S seconds")->check(PositiveSeconds());
    cmd.add_option("--fixed-dt", o.fixedDt,
                   run ? "Advance every frame by exactly this many seconds" : "Seconds per frame (default 1/60)")
        ->check(PositiveSeconds());
    if (run) cmd.add_option("--fps", o.fps, "Target frame rate in real-time mode")->check(PositiveNumber());
    cmd.add_option("--time-scale", o.timeScale, "Initial time scale (0 stops game time)")->check(NonNegativeNumber());
    cmd.add_option("--data-dir", o.dataDir, "Persistent-data directory");
    if (run) {
        // HostSession::Load dereferences the result of Product::ParseMode without testing it, so
        // this list may hold only names that ParseMode accepts.
        cmd.add_option("--mode", o.mode, "Resource mode, overriding the product's")
            ->check(OneOf({"editor", "package", "updatable"}));
        cmd.add_option("--answer-dialogs", o.answerDialogs,
                       "Answer every system dialog with this button (a retry is answered after a growing delay)")
            ->check(OneOf({"confirm", "cancel", "other"}));
    }
    cmd.add_option("--log-file", o.logFile, "Also append the log to this file");
    cmd.add_option("--log-level", o.logLevel, "Lowest level logged: debug, info (default), warning, error or fatal")
        ->check(OneOf({"debug", "info", "warning", "error", "fatal"}, true));
    cmd.add_flag("--strict", o.strict, "Stop at the first Lua error (exit code 1)");
    // The parser does not check the KEY=VALUE form; ApplyDeviceOptions does, once logging is up.
    cmd.add_option("--device", o.devices, DeviceHelp());
    // ApplyDeviceOptions compares these same words; a name added only here would be accepted and
    // then change nothing.
    cmd.add_option("--network", o.network, "Network reachability the device reports")
        ->check(OneOf({"wifi", "carrier", "none"}));
    // The check sees the path relative to the starting directory, which is why ApplyDeviceOptions
    // makes it absolute before the working directory changes.
    cmd.add_option("--sdk-config", o.sdkConfig,
                   "Desktop SDK configuration (default: sdk.json of the data or product directory)")
        ->check(CLI::ExistingFile);
    cmd.add_option("--sdk-message", o.sdkMessages,
                   "An SDK message (JSON) delivered to Game.ReceiveMessage; repeatable");
    // SchedulePauses feeds both parts to std::stoull with no check of its own and relies on this
    // validator for digits.
    if (run)
        cmd.add_option("--pause-at", o.pauseAt,
                       "In frame FRAME the application loses focus and pauses; FRAMES frames later (default 1) "
                       "it resumes and gains focus; repeatable")
            ->check(PauseSpec());
    cmd.add_option("--input", o.input,
                   "Replay this pointer timeline (press/move/release of pointer ids at frames or game times; "
                   "docs/input.md)")
        ->check(CLI::ExistingFile);
    if (run) AddRenderOptions(cmd);
}

}  // namespace Vesk::App
