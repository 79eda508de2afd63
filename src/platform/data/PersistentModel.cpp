/*
 * Loads a model's bytes properties on first read and records property writes: each property is a
 * bit in the loaded and unreadable masks, and the attached context loads or records.
 */
#include "platform/data/PersistentModel.h"

#include "platform/data/ModelContext.h"

namespace ridgeloom::data {

void PersistentModel::willReadBlob(int property) const
{
    // Property indexes must be below 64, the width of the masks.
    const uint64_t bit = uint64_t{1} << property;
    if ((loadedBlobs_ & bit) != 0) return;
    // A detached or gone object has no stored row to read, so it keeps its in-memory value as
    // loaded.
    if (context_ == nullptr || state_ == State::gone) {
        loadedBlobs_ |= bit;
        return;
    }
    context_->loadBlob(*this, property);
}

void PersistentModel::didWrite(int property)
{
    // A written value is known, so it counts as loaded and readable.
    loadedBlobs_ |= uint64_t{1} << property;
    unreadableBlobs_ &= ~(uint64_t{1} << property);
    if (context_ != nullptr) context_->noteWrite(*this, property);
}

} // namespace ridgeloom::data
