// Fixtures of scripts/check-coroutines, with the tasks of results.h: each line ending in "// flagged" must be
// reported, no other. Never compiled.

// A result type named in this file only.
using Reply = Expected<Page, FetchError>;
[[nodiscard]] QCoro::Task<Reply> ask(Query query);

// Results dropped through co_await.
[[nodiscard]] QCoro::Task<> unsound(Lookups& lookups, Lookups* shared, Coordinate at, Query query, Sheet sheet)
{
    co_await lookups.lookUpPlaces(at); // flagged
    co_await shared->fetchPage(query); // flagged
    co_await Lookups::storeNote(note); // flagged
    co_await lookups.saveAll(); // flagged
    co_await lookups.compile(sheet); // flagged
    co_await writeFile(path); // flagged
    co_await ask(query); // flagged
    co_await ask<Page>(query); // flagged
    if (ready) co_await writeFile(path); // flagged
    else co_await writeFile(path); // flagged
    for (const QString& path : paths) co_await writeFile(path); // flagged
    while (more(query)) { co_await shared->fetchPage(query); } // flagged
    do co_await writeFile(path); // flagged
    while (more(query));
    switch (query.kind) {
    case Kind::page: co_await writeFile(path); // flagged
    case Kind::note:
        co_await shared->fetchPage(query); // flagged
        break;
    default: co_await ask(query); // flagged
    }
again:
    co_await writeFile(path); // flagged
    (co_await writeFile(path)); // flagged
    ( (co_await shared->fetchPage(query)) ); // flagged
    co_await (writeFile(path)); // flagged
    co_await (ready ? writeFile(path) : ask(query)); // flagged
    co_await (ready ? lookups.refresh() : (more(query) ? lookups.refresh() : lookups.saveAll())); // flagged
    co_await trailing(query); // flagged
    co_await queued(note); // flagged
    co_await saveNow(); // flagged
}

// Results read, discarded on purpose, or not results at all; tasks awaited or kept.
[[nodiscard]] QCoro::Task<> sound(Lookups& lookups, Lookups* shared, Coordinate at, Query query, Sheet sheet)
{
    const auto places = co_await lookups.lookUpPlaces(at);
    if (!co_await shared->fetchPage(query)) co_return;
    auto saved = co_await Lookups::storeNote(note);
    report(co_await lookups.compile(sheet));
    // The next save carries what this one could not keep.
    (void)co_await lookups.saveAll();
    (void) co_await writeFile(path);
    co_await lookups.refresh();
    co_await lookups.nearestPlace(at);
    co_await lookups.reply();
    co_await takeWhenDone(std::move(future));
    co_await QtConcurrent::run(writeFile, path);
    co_await std::move(pending);
    co_await pending;
    co_await lookups.sleeper(std::chrono::milliseconds(0));
    co_await (ready ? lookups.refresh() : lookups.reply());
    co_await countAll();
    (void)(co_await writeFile(path));
    report(ready ? co_await ask(query) : cached);
    const Reply other = ready ? cached : co_await ask(query);
    switch (query.kind) {
    case Kind::page: (void)co_await writeFile(path);
    default: report(co_await ask(query));
    }
    const Reply answer = ready ? co_await ask(query) : cached;
    const std::function<QCoro::Task<>()> later = []() -> QCoro::Task<> { co_await settle(); };
}

// An out-of-line definition takes [[nodiscard]] from its declaration.
QCoro::Task<Saved> Lookups::storeAll()
{
    co_return co_await Lookups::storeNote(note);
}
