#pragma once
#include "framework/ProcedureBase.h"
#include "framework/ProcedureOwner.h"

namespace Vesk {

// Common base of the host's procedures; adds nothing to the framework's.
class ProcedureBase : public Framework::ProcedureBase {};

using ProcedureOwner = Framework::ProcedureOwner;

}  // namespace Vesk
