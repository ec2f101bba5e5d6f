#include "sdk/TrakHelper.h"

#include "framework/Log.h"

namespace Vesk {

void TrakHelper::trackAppStart() { Framework::Log::Debug("trackAppStart: no analytics reporter in this build."); }

}  // namespace Vesk
