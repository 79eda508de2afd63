#pragma once

#include <sqlite3.h>

namespace ridgeloom::test {

// Makes `layer` a copy of the system's file layer named `name`, as `change` alters it, and registers it as the
// default; `system` keeps the system's own for the calls passed through. Call it before the first connection of the
// program opens, since the store's own layer wraps whatever is the default then. False when that failed.
template <class Change>
bool registerOverSystemVfs(sqlite3_vfs& layer, sqlite3_vfs*& system, const char* name, Change change)
{
    system = sqlite3_vfs_find(nullptr);
    if (system == nullptr) return false;
    layer = *system;
    layer.zName = name;
    change(layer);
    return sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
}

} // namespace ridgeloom::test
