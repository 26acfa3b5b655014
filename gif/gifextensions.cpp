/*
 * Looks up extensions by 1-based number; i = 0 throws with list index -1.
 */
#include "gif/gifextensions.h"

namespace lumaq {

TExtension& TExtensionList::Get(int32_t i) const {
    if (i < 1 || i > Count()) {
        throw EListError::indexOutOfBounds(static_cast<long>(i) - 1);
    }
    return *items_[static_cast<std::size_t>(i) - 1];
}

}  // namespace lumaq
