#pragma once

#include <string>

namespace vx::control {
// Filter text for open-file dialogs: the combined entry, all files, one entry per format.
const std::u16string& fileFilterText();
}  // namespace vx::control
