#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/ModelContext.h"
#include "platform/data/WalCheckpointer.h"

namespace ridgeloom::data {

// Where a container keeps its store.
struct ModelConfiguration {
    enum class Kind { onDisk, inMemory, cloud };
    Kind kind = Kind::onDisk;
    std::string path;             // onDisk and cloud: the store file
    std::string cloudContainer;   // cloud: the private database it would synchronise with

    static ModelConfiguration onDisk(std::string path) { return {Kind::onDisk, std::move(path), {}}; }
    static ModelConfiguration inMemory() { return {Kind::inMemory, {}, {}}; }
    static ModelConfiguration cloud(std::string path, std::string container)
    {
        return {Kind::cloud, std::move(path), std::move(container)};
    }
};

// A store of the given model types, and its one main-thread context.
class ModelContainer {
public:
    static inline const char* cloudUnavailableMessage = "no cloud sync on this platform";

    // Opens (creating when needed) the store. A cloud configuration always fails here: this platform has no
    // cloud synchronisation, and callers fall back to a local store.
    static Expected<std::unique_ptr<ModelContainer>> make(std::vector<const EntityDescriptor*> schema,
                                                          const ModelConfiguration& configuration);
    ~ModelContainer();

    ModelContext& mainContext() { return *context_; }
    // The thread that checkpoints an on-disk store's log; null for a store in memory.
    const WalCheckpointer* checkpointer() const { return checkpointer_.get(); }
    const ModelConfiguration& configuration() const { return configuration_; }
    const std::vector<const EntityDescriptor*>& schema() const { return schema_; }

    // Whether the tables of `schema` and their indexes pass SQLite's quick check, or the first problem it finds
    // (as damage: SQLITE_CORRUPT with the check's line), or why the check could not run (another connection's
    // lock outlasting the wait is `isLocked`, no finding), read through a connection of its own to the store file
    // at `path`, so it runs on any thread. The blob tables are not read: they hold the megabytes, and a damaged
    // series is found, and said, when its ride reads it.
    static Expected<void> quickCheckTables(const std::string& path, const std::vector<const EntityDescriptor*>& schema);

private:
    ModelContainer() = default;
    Expected<void> createSchema();

    ModelConfiguration configuration_;
    std::vector<const EntityDescriptor*> schema_;
    Database db_;
    std::unique_ptr<WalCheckpointer> checkpointer_; // goes before db_ closes, so db_'s close ends the log
    std::unique_ptr<ModelContext> context_;
};

} // namespace ridgeloom::data
