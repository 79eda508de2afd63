#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/ModelContext.h"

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

    // A store on disk copies its write-ahead log into the database file once the log holds this many pages
    // (SQLite's own default), on a worker thread with a connection of its own, so that a save never waits
    // for it; the copy never blocks readers or writers.
    static constexpr int checkpointPages = 1000;
    const ModelConfiguration& configuration() const { return configuration_; }

private:
    ModelContainer() = default;
    std::optional<DataError> createSchema();

    ModelConfiguration configuration_;
    std::vector<const EntityDescriptor*> schema_;
    struct Checkpointing;
    static int walCommitted(void* container, sqlite3* db, const char* name, int pages);

    Database db_;
    std::unique_ptr<ModelContext> context_;
    std::shared_ptr<Checkpointing> checkpointing_; // shared with a checkpoint still running
};

} // namespace ridgeloom::data
