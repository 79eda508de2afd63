#pragma once

#include "platform/CancellationToken.h"

namespace ridgeloom {

// The handle of a running long action. Cancelling only asks: the action notices at its next check, and
// work it hands the token to (a detection) sees the request the moment it is made.
class TaskHandle {
public:
    void cancel() const { token_.cancel(); }
    bool isCancelled() const { return token_.isCancelled(); }
    const CancellationToken& token() const { return token_; }

private:
    CancellationToken token_;
};

} // namespace ridgeloom
