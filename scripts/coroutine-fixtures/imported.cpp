// Fixtures of scripts/check-coroutines: the task type named without its namespace once imported. Each line
// ending in "// flagged" must be reported, no other. Never compiled.

using QCoro::Task;

Task<int> tally(); // flagged
[[nodiscard]] Task<Saved> keepNote(Note note);
auto keepLater(Note note) -> Task<>; // flagged

Task<> Drafts::keepAll(Note note)
{
    co_await keepNote(note); // flagged
    (void)co_await keepNote(note); // kept on the next save
}
