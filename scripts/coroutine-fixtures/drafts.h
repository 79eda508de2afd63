// Fixtures of scripts/check-coroutines: a class whose task shares its name with one of results.h that answers
// a result. Never compiled.

struct Drafts {
    [[nodiscard]] QCoro::Task<> compile(Sheet sheet);
    [[nodiscard]] QCoro::Task<> publish();
};
