/*
 * Turns a text of pointer events into a list and replays it against the game clock. Parse splits
 * the text into lines, lets ParseLine check each one and stops at the first bad line; Load and
 * FromString are wrappers around it that differ in where the text comes from and how a failure is
 * reported. Accepted events stay in file order, with two index lists splitting them into frame
 * events and time events. Poll moves one cursor along each list, then merges what is due back into
 * file order.
 */
#include "engine/InputTimeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>

#include "engine/AtomicFile.h"
#include "engine/Time.h"

namespace Vesk::Engine {

namespace {

// Game time is summed from float frame steps: allow for the rounding of that sum.
constexpr double kTimeSlack = 1e-6;

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        // Blanks at the end of a line leave an empty piece here. Dropping it means every field has
        // at least one character, which ParseLine relies on when it calls back().
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

template <class T>
bool Number(std::string_view s, T& value) {
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, value);
    // The parse has to reach the last character, so "12x" is refused instead of being read as 12.
    return ec == std::errc() && p == end;
}

// The reason a line is refused, or empty when it is an event (or nothing).
std::string ParseLine(std::string_view line, bool& isEvent, InputTimeline::Event& e) {
    isEvent = false;
    // The comment is cut off before the fields are counted, so a line may carry one after its
    // fifth field. A line that is only a comment ends up with no fields and is skipped without an
    // error.
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto f = Fields(line);
    if (f.empty()) return {};
    if (f.size() != 5)
        return fmt::format("expected WHEN PHASE POINTER X Y (5 fields), found {} field{}", f.size(),
                           f.size() == 1 ? "" : "s");
    // A lone "s" leaves an empty number, which Number refuses. The finite test is needed because
    // from_chars accepts "inf" and "nan" for floating-point types.
    if (f[0].back() == 's') {
        e.atTime = true;
        if (!Number(f[0].substr(0, f[0].size() - 1), e.time) || !std::isfinite(e.time) || e.time < 0)
            return fmt::format("'{}' is not a game time (seconds from 0, like 0.5s)", f[0]);
    } else {
        if (!Number(f[0], e.frame)) return fmt::format("'{}' is not a frame number or a time (like 12 or 0.5s)", f[0]);
        if (e.frame < 1) return fmt::format("frames count from 1, not {}", e.frame);
    }
    if (f[1] == "press")
        e.sample.phase = PointerPhase::Press;
    else if (f[1] == "move")
        e.sample.phase = PointerPhase::Move;
    else if (f[1] == "release")
        e.sample.phase = PointerPhase::Release;
    else
        return fmt::format("'{}' is not a phase (press, move or release)", f[1]);
    if (!Number(f[2], e.sample.pointerId) || e.sample.pointerId < kMouseMiddlePointer)
        return fmt::format("'{}' is not a pointer id (-1, -2, -3 for the mouse buttons, 0 and up for fingers)", f[2]);
    for (int k = 0; k < 2; ++k) {
        float v = 0;
        if (!Number(f[3 + static_cast<size_t>(k)], v) || !std::isfinite(v))
            return fmt::format("'{}' is not a screen coordinate", f[3 + static_cast<size_t>(k)]);
        (k == 0 ? e.sample.position.x : e.sample.position.y) = v;
    }
    isEvent = true;
    return {};
}

}  // namespace

std::shared_ptr<InputTimeline> InputTimeline::Parse(std::string_view text, std::string_view name, std::string& error) {
    auto timeline = std::make_shared<InputTimeline>();
    int lineNo = 0;
    // The latest event of each kind. Frames and seconds are not compared with each other, so lines
    // starting 10, 0.1s, 12 are in order, while 10, 0.1s, 9 is refused at the third.
    const Event* lastFrame = nullptr;
    const Event* lastTime = nullptr;
    size_t pos = 0;
    // With "<=" an empty text still counts as one blank line. For "a\nb", of size 3, pos runs 0,
    // 2, 4 and the loop ends after two lines.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        ++lineNo;
        Event e;
        bool isEvent = false;
        std::string why = ParseLine(text.substr(pos, nl - pos), isEvent, e);
        pos = nl + 1;
        if (why.empty() && isEvent) {
            // Only a step backwards is refused. Equal frames or times are fine, so two fingers can
            // go down together.
            const Event* last = e.atTime ? lastTime : lastFrame;
            if (last && (e.atTime ? e.time < last->time : e.frame < last->frame))
                why = e.atTime ? fmt::format("time {}s comes before {}s of line {} (events go in order)", e.time,
                                             last->time, last->line)
                               : fmt::format("frame {} comes before frame {} of line {} (events go in order)", e.frame,
                                             last->frame, last->line);
        }
        if (!why.empty()) {
            error = fmt::format("{}:{}: {}", name, lineNo, why);
            return nullptr;
        }
        if (!isEvent) continue;
        e.line = lineNo;
        timeline->m_Events.push_back(e);
        (e.atTime ? timeline->m_ByTime : timeline->m_ByFrame).push_back(timeline->m_Events.size() - 1);
        // Taken again after every push: the vector may have moved.
        lastFrame = timeline->m_ByFrame.empty() ? nullptr : &timeline->m_Events[timeline->m_ByFrame.back()];
        lastTime = timeline->m_ByTime.empty() ? nullptr : &timeline->m_Events[timeline->m_ByTime.back()];
    }
    error.clear();
    return timeline;
}

std::shared_ptr<InputTimeline> InputTimeline::Load(const std::filesystem::path& file, std::string& error) {
    auto bytes = AtomicFile::Read(file);
    if (!bytes) {
        error = file.string() + ": cannot be read";
        return nullptr;
    }
    return Parse(*bytes, file.string(), error);
}

std::shared_ptr<InputTimeline> InputTimeline::FromString(std::string_view text) {
    std::string error;
    auto timeline = Parse(text, "timeline", error);
    if (!timeline) throw std::invalid_argument(error);
    return timeline;
}

void InputTimeline::Poll(std::vector<PointerSample>& out) {
    // Both kinds due this frame, in file order.
    std::vector<const Event*> due;
    // Everything up to the current frame is taken, not just an exact match, so events of a frame
    // that was not polled arrive late instead of being lost. The cursor only moves forward, so
    // each event is handed out once.
    while (m_NextFrame < m_ByFrame.size() && m_Events[m_ByFrame[m_NextFrame]].frame <= Time::frameCount)
        due.push_back(&m_Events[m_ByFrame[m_NextFrame++]]);
    // The slack makes an event at 0.5s due when the summed time has only reached 0.4999995.
    while (m_NextTime < m_ByTime.size() && m_Events[m_ByTime[m_NextTime]].time <= Time::time + kTimeSlack)
        due.push_back(&m_Events[m_ByTime[m_NextTime++]]);
    // A file line holds at most one event, so line numbers are unique and give one definite order.
    // Without the sort, frame events would all precede time events.
    std::sort(due.begin(), due.end(), [](const Event* a, const Event* b) { return a->line < b->line; });
    for (const Event* e : due) out.push_back(e->sample);
}

}  // namespace Vesk::Engine
