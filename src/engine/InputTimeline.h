#pragma once
// A recorded pointer timeline replayed as an input source: tests, bots and reproducible runs.
// One event per line: WHEN PHASE POINTER X Y, WHEN a frame number (from 1) or a game time in
// seconds with an "s" suffix; `#` starts a comment (docs/input.md).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Input.h"

namespace Vesk::Engine {

class InputTimeline : public InputSource {
public:
    struct Event {
        bool atTime = false;  // due by game time rather than by frame
        int64_t frame = 0;
        double time = 0.0;
        PointerSample sample;
        int line = 0;
    };

    // The whole text, or nullptr with "NAME:LINE: what is wrong" in `error` for the first
    // invalid line.
    static std::shared_ptr<InputTimeline> Parse(std::string_view text, std::string_view name, std::string& error);
    // The same for a file (an unreadable file is "FILE: cannot be read").
    static std::shared_ptr<InputTimeline> Load(const std::filesystem::path& file, std::string& error);
    // For tests: throws std::invalid_argument with the message of Parse.
    static std::shared_ptr<InputTimeline> FromString(std::string_view text);

    // Hands out the events due by the current frame (Time::frameCount) or game time (Time::time).
    void Poll(std::vector<PointerSample>& out) override;

    const std::vector<Event>& events() const { return m_Events; }
    // Every event was handed out.
    bool finished() const { return m_NextFrame >= m_ByFrame.size() && m_NextTime >= m_ByTime.size(); }

private:
    std::vector<Event> m_Events;              // in file order
    std::vector<size_t> m_ByFrame, m_ByTime;  // indices into m_Events, each due in order
    size_t m_NextFrame = 0, m_NextTime = 0;
};

}  // namespace Vesk::Engine
