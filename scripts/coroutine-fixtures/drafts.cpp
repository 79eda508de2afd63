// Fixtures of scripts/check-coroutines: names read by the declarations of this file and its header. Never
// compiled.

// Not the result type that results.cpp names `Reply`.
using Reply = Draft;
[[nodiscard]] QCoro::Task<Reply> ask(Query query);

QCoro::Task<> Drafts::publish()
{
    co_await compile(sheet);
    co_await ask(query);
}
