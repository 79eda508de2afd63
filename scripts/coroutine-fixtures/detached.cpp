// Fixtures of scripts/check-coroutines, with the tasks of results.h: a task is left to run by itself only
// through runDetached, which logs what escapes it. Each line ending in "// flagged" must be reported, no other.
// Never compiled.

void start(Lookups& lookups, Lookups* shared, Query query, bool ready)
{
    auto detached = lookups.refresh(); // flagged
    (void)lookups.refresh(); // flagged
    (void) shared->saveAll(); // flagged
    static_cast<void>(writeFile(path)); // flagged
    (void)(ready ? lookups.refresh() : lookups.saveAll()); // flagged
    ready ? lookups.refresh() : shared->saveAll(); // flagged
    (ready ? writeFile(path) : writeFile(other)); // flagged
    if (ready) ready ? lookups.refresh() : lookups.saveAll(); // flagged
    switch (query.kind) {
    case Kind::page: more(query) ? lookups.refresh() : shared->saveAll(); // flagged
    }
}

// The compiler sees no call of a virtual function: the protected ones called inside their own hierarchy.
void Nominatim::lookUpTwice(std::string text)
{
    doGeocodeAddress(text); // flagged
    this->doGeocodeAddress(text); // flagged
    Geocoder::doGeocodeAddress(text); // flagged
    if (text.empty()) (doGeocodeAddress(text)); // flagged
    runDetached(doGeocodeAddress(text), "Lookup");
    auto answer = doGeocodeAddress(text);
    geocodeAddress(text);

    runDetached(lookups.refresh(), "Refresh");
    if (ready) runDetached(ready ? lookups.refresh() : lookups.saveAll(), "Refresh");
    (void)report(query);
    (void)more(query);
    const auto pending = ready ? lookups.refresh() : lookups.saveAll();
    auto later = lookups.refresh();
    ready ? report(query) : report(other);
    return ready ? lookups.refresh() : lookups.saveAll();
}

bool more(Query query);
void report(Query query);
