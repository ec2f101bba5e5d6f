// The skill-editor example, booted by the real vesk binary through the skill-editor launch.
#include <gtest/gtest.h>

#include "support/Support.h"

using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

// Starts the skill-editor example through the real executable and checks the report it prints. A
// single run supplies both the exit code and the captured text, and the expected lines are then
// looked up in that text separately, so their order and other output between them do not matter.
TEST(SkillEditorExample, PrintsASummaryOfEverySkill) {
    TempDir data;
    // Thirty frames with a fixed step of 0.02 come to 0.6 seconds, independent of the machine's
    // speed.
    auto r = RunVesk({"run", VESK_SOURCE_DIR "/examples/skill-editor", "--mode", "editor", "--frames", "30",
                      "--fixed-dt", "0.02", "--data-dir", data.path().string()});
    // A failed run stops the test here; otherwise a single startup error would also be reported as
    // a long list of missing lines.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {
             "Editor resource mode detected.",
             "Skill editor: 3 active, 3 passive, 4 effect skills in SkillEditor/Skills.json",
             "[active] Fireball: 3 levels, current 2",
             "  level 2: damage (NUMBER) = 180, element (STRING) = \"fire\", burns (BOOL) = 1",
             "  level 3: empty",
             "spread (TABLE) = {angle = 30, rows = 2}",
             "[passive] Thorns: 1 trigger(s)",
             "  on OnHurt if hp < 0.5, cd 2 s, at most 3",
             "    at 0 s on Target: spikes: damage x0.4, fx fx/thorns at target; sting: sound sfx/thorns",
             "  on OnDead, cd 1 s, at most 1, after death",
             "rally: buff rally for 6 s (atk Opera_Mul 1.3, armor Opera_Add 20)",
             "pulse: timer x10 every 2 s -> [zap: damage x0.2, no fx]",
             "[effect] Meteor: circle radius 3.5 for 4 s, searches AllEnemy, ends by Time",
             "[effect] Shockwave: moving Ring (_Ring) Forward at 6 -> [damage x1.2, no fx; sound sfx/wave]",
             "[effect] Whirlwind: rotation attack 2001 x6 for 3 s",
             "[effect] Tide: varying circle radii 1/2.5/4 -> [rectangle 4 by 1, damage x0.5]",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\n" << r.output;
}
