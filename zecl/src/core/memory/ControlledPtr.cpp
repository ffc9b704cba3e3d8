/*
 * Destroys a block only if its control is a unique one; null or another kind gives false and is
 * left alone.
 */
#include "core/memory/ControlledPtr.h"

namespace ze::core::memory::pointer::naked {

bool destroy(Control* control) {
    auto* owned = dynamic_cast<control::unique::Implementation*>(control);
    if (owned == nullptr) {
        return false;
    }
    control::destroyBlock(owned, owned->model());
    return true;
}

}  // namespace ze::core::memory::pointer::naked
