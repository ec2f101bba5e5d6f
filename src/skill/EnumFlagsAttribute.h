#pragma once

namespace Vesk {

// Marks an enumeration field as a set of flags for the editor's display; it carries no data and
// nothing in the host reads it.
struct EnumFlagsAttribute {};

}  // namespace Vesk
