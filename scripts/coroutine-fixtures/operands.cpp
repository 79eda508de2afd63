// Fixtures of scripts/check-coroutines (run by `scripts/check-coroutines --self-test`): each line ending in
// "// flagged" must be reported, every other co_await line must not. Never compiled.

// Temporaries built inside the operand: g++ 12 may destroy them twice.
[[nodiscard]] QCoro::Task<void> unsound(Service& service, Geocoder& geocoder, Self* self, std::vector<Item> items)
{
    co_await service.run(items, [self](int done) { self->report(done); }); // flagged
    co_await geocoder.reverseGeocode({latitude, longitude}); // flagged
    co_await geocoder.reverseGeocode(geocoding::Coordinate{latitude, longitude}); // flagged
    co_await geocoder.reverseGeocode(geocoding::Coordinate(latitude, longitude)); // flagged
    co_await geocoder.reverseGeocode(Coordinate(latitude, longitude)); // flagged
    co_await service.run(items, std::function([self](int done) { self->report(done); })); // flagged
    co_await service.run(items, std::function<void(int)>(onProgress)); // flagged
    co_await service.search(std::string(text, size), region); // flagged
    co_await service.search(QString(text), region); // flagged
    co_await service.keep(std::make_shared<Item>(item)) ; // make_shared is a call: fine
    co_await service.run(std::vector<Item>(first, last), onProgress); // flagged
    co_await service.run(Items<Item>(first, last), onProgress); // flagged
    co_await network::fetch(manager, request, payload, limits, network::BeforeRequest(), isCancelled); // flagged
    co_await service.send(Message{}); // flagged
    co_await QtConcurrent::run([input] { return derive(input); }); // flagged
}

// Named objects, and calls of functions of any kind: sound.
[[nodiscard]] QCoro::Task<void> sound(Service& service, Geocoder& geocoder, Self* self, std::vector<Item> items)
{
    const std::function<void(int)> onProgress = [self](int done) { self->report(done); };
    co_await service.run(items, onProgress);
    const geocoding::Coordinate coordinate{latitude, longitude};
    co_await geocoder.reverseGeocode(coordinate);
    co_await service.run(std::move(items), onProgress);
    co_await LocationNamingService::cityName(std::move(route), services);
    co_await QCoro::sleepFor(handle ? std::min(left, cancelCheckInterval) : left);
    co_await service.search(makeQuery(text, size), region);
    co_await service.item(static_cast<int>(index), qsizetype(count));
    co_await self->Service::run(items, onProgress);
    co_await service.at(Q_ARG(int, 1));
    co_await nextEventLoopTurn();
    co_await service.count(size < Limit && Limit > (count));
}
