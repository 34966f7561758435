#include "filefilter.h"

#include "vx/comptr.h"
#include "vx/mediaformats.h"

namespace vx::control {
namespace {

// The name of the combined entry.
constexpr char kCombinedName[] = "All supported media formats";

}  // namespace

const std::u16string& fileFilterText() {
    static const std::u16string text = toUtf16(mediaFilterText(kCombinedName));
    return text;
}

}  // namespace vx::control
