// The pointer timeline: its text format, its refusals with file:line, and its replay through
// the player's frames.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/Input.h"
#include "engine/InputTimeline.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"

using namespace Vesk::Engine;

namespace {

TEST(InputTimelineTest, ReadsEventsCommentsAndBlankLines) {
    auto t = InputTimeline::FromString(
        "# a tap and a swipe\n"
        "\n"
        "1 press -1 10 20   # the mouse\n"
        "2\trelease -1 10.5 20\r\n"
        "0.25s press 0 100 200\n"
        "0.5s move 0 1e2 -3\n"
        "3 release 0 150 200");
    // Stops the test on a wrong count, since the indexing below would otherwise run past the end.
    ASSERT_EQ(t->events().size(), 5u);
    const auto& e = t->events();
    EXPECT_EQ(e[0].frame, 1);
    EXPECT_EQ(e[0].sample.pointerId, -1);
    EXPECT_EQ(e[0].sample.position, (Vector2{10, 20}));
    EXPECT_EQ(e[1].sample.phase, PointerPhase::Release);
    EXPECT_EQ(e[1].sample.position.x, 10.5f);
    // An 's' suffix makes the first field a game time in seconds; without it the field is a frame
    // number.
    EXPECT_TRUE(e[2].atTime);
    EXPECT_DOUBLE_EQ(e[2].time, 0.25);
    EXPECT_EQ(e[3].sample.phase, PointerPhase::Move);
    EXPECT_EQ(e[3].sample.position, (Vector2{100, -3}));
    EXPECT_EQ(e[4].line, 7);
}

TEST(InputTimelineTest, RefusesAnInvalidLineWithItsNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"1 press -1 10", "t.txt:1: expected WHEN PHASE POINTER X Y (5 fields), found 4 fields"},
        {"# ok\n1 press -1 10 20 30", "t.txt:2: expected WHEN PHASE POINTER X Y (5 fields), found 6 fields"},
        {"soon press -1 1 1", "t.txt:1: 'soon' is not a frame number or a time (like 12 or 0.5s)"},
        {"0 press -1 1 1", "t.txt:1: frames count from 1, not 0"},
        {"-1.5s press -1 1 1", "t.txt:1: '-1.5s' is not a game time (seconds from 0, like 0.5s)"},
        {"xs press -1 1 1", "t.txt:1: 'xs' is not a game time (seconds from 0, like 0.5s)"},
        {"1 tap -1 1 1", "t.txt:1: 'tap' is not a phase (press, move or release)"},
        {"1 press -4 1 1",
         "t.txt:1: '-4' is not a pointer id (-1, -2, -3 for the mouse buttons, 0 and up for fingers)"},
        {"1 press one 1 1",
         "t.txt:1: 'one' is not a pointer id (-1, -2, -3 for the mouse buttons, 0 and up for fingers)"},
        {"1 press 0 nan 1", "t.txt:1: 'nan' is not a screen coordinate"},
        {"1 press 0 1 12px", "t.txt:1: '12px' is not a screen coordinate"},
        {"5 press 0 1 1\n4 move 0 2 2", "t.txt:2: frame 4 comes before frame 5 of line 1 (events go in order)"},
        {"1s press 0 1 1\n2 move 0 1 1\n0.5s move 0 2 2",
         "t.txt:3: time 0.5s comes before 1s of line 1 (events go in order)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(InputTimeline::Parse(c.text, "t.txt", error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    // Parse returns null and fills in the error, while FromString throws on a bad line.
    EXPECT_THROW(InputTimeline::FromString("1 press"), std::invalid_argument);
}

TEST(InputTimelineTest, ReplaysByFrameAndByGameTimeInFileOrder) {
    Time::Reset();
    Input::Reset();
    Scene scene;
    Player player(scene);
    auto t = InputTimeline::FromString(
        "2 press 0 10 10\n"
        "0.1s press 1 50 50\n"  // due in frame 2 as well (0.05 s a frame)
        "3 move 0 20 10\n"
        "4 release 0 20 10\n"
        "4 release 1 50 50\n"
        "0.2s press -1 5 5\n");
    Input::AddSource(t);
    std::vector<std::vector<int>> touchIdsPerFrame;
    std::vector<Vector3> mouse;
    // Game time after step n is n * 0.05 s, so 0.1s falls due in frame 2 and 0.2s in frame 4.
    for (int frame = 1; frame <= 5; ++frame) {
        player.Step(0.05f);
        std::vector<int> ids;
        for (int i = 0; i < Input::touchCount(); ++i) ids.push_back(Input::GetTouch(i).fingerId);
        touchIdsPerFrame.push_back(ids);
        mouse.push_back(Input::mousePosition);
    }
    // The fingers released in frame 4 are already gone from the list once that step has ended.
    EXPECT_EQ(touchIdsPerFrame, (std::vector<std::vector<int>>{{}, {0, 1}, {0, 1}, {}, {}}));
    EXPECT_EQ(mouse[3], (Vector3{5, 5, 0})) << "0.2 s is frame 4";
    EXPECT_TRUE(t->finished());
    EXPECT_THROW(Input::GetTouch(0), std::out_of_range);
    // Input is shared by the whole process, so the added timeline must not reach into later tests.
    Input::Reset();
}

}  // namespace
