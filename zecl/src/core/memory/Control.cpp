#include "core/memory/Control.h"

#include "core/memory/Model.h"

namespace ze::core::memory::control {

void destroyBlock(Control* control, Model* model) {
    // The most derived object starts the block: an in-place control is the
    // first thing in it.
    void* block = dynamic_cast<void*>(control);
    control->~Control();
    if (model != nullptr) {
        model->free(block);
    }
}

namespace refcounted {

void Implementation::release() {
    // Release and acquire in one: the decrement that reaches zero sees every
    // write the other owners made before their release.
    if (m_Count.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    destroyBlock(this, m_Model);
}

}  // namespace refcounted

namespace explicit_ {

void destroy(Implementation* control) {
    if (control != nullptr) {
        destroyBlock(control, control->model());
    }
}

bool destroy(Control* control) {
    auto* explicitControl = dynamic_cast<Implementation*>(control);
    if (explicitControl == nullptr) {
        return false;
    }
    destroy(explicitControl);
    return true;
}

}  // namespace explicit_

namespace none {

Implementation& instance() {
    static Implementation* const control = new Implementation();
    return *control;
}

}  // namespace none

}  // namespace ze::core::memory::control
