#pragma once

namespace Vesk {

// Launch milestones for the analytics service.
class TrakHelper {
public:
    // Reports the application start.
    static void trackAppStart();
};

}  // namespace Vesk
