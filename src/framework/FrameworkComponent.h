#pragma once
#include "engine/Component.h"

namespace Vesk::Framework {

// Base of every framework component (and of the host's custom components): it registers
// itself with GameEntry when created, so others can find it by type.
class FrameworkComponent : public Engine::Component {
public:
    ~FrameworkComponent() override;
    void Awake() override;
    void OnDestroy() override;
};

}  // namespace Vesk::Framework
