/*
 * Encodes a Lua table as vt.Inner and decodes it again, with the checks made by asserts inside the
 * Lua chunk.
 */
#include "PbTestUtil.h"

namespace Vesk::Pb::Test {

TEST_F(LuaPb, LoadsAndRoundTrips) {
    Run("local b = pb.encode('vt.Inner', {id = 5, label = 'x', values = {1, 2, 3}})\n"
        "local t = pb.decode('vt.Inner', b)\n"
        "assert(t.id == 5 and t.label == 'x' and #t.values == 3)");
}

}  // namespace Vesk::Pb::Test
