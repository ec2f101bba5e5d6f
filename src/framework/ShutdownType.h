/*
 * Three shutdown kinds with fixed values; a zero-initialized one is None.
 */
#pragma once

namespace Vesk::Framework {

enum class ShutdownType { None = 0, Restart = 1, Quit = 2 };

}  // namespace Vesk::Framework
