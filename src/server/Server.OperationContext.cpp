#include "server/Server.OperationContext.h"

#include <algorithm>

void TManagedObjects::Add(std::shared_ptr<void> object) {
    if (object && !Contains(object.get())) FObjects.push_back(std::move(object));
}

bool TManagedObjects::Contains(const void* object) const {
    return std::any_of(FObjects.begin(), FObjects.end(),
                       [&](const auto& held) { return held.get() == object; });
}

void TManagedObjects::Clear() {
    // Released one at a time so that a destructor that adds nothing sees a consistent list.
    while (!FObjects.empty()) {
        // Leaves the list before it is freed, so a destructor that calls Contains or Add meets a
        // valid vector; anything it adds is freed by the same loop.
        auto last = std::move(FObjects.back());
        FObjects.pop_back();
        last.reset();
    }
}
