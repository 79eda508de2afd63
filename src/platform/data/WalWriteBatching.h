#pragma once

namespace ridgeloom::data {

// The name of the file-system layer every connection of the store opens with: the system's own, except that a
// connection's writes to its write-ahead log are gathered in memory and handed to the system in large pieces.
//
// SQLite writes each page of a transaction to the log as two small writes (a 24-byte frame header, then the
// page). A save of 30 MB of photos meant 15,000 system calls on the thread that saves, most of its time.
// Gathered, it is a few dozen. Nothing is held back past the end of a transaction: the write that completes a
// transaction's commit frame hands everything over before it returns, and reports a failure (a full disk) as
// that write's own, so the transaction fails as it would without the gathering. Any other use of the log (a
// read, a size, a sync, a truncation) and the step that makes new frames visible to other connections hand
// over what is gathered first, and so does any change of the connection's locks: bytes of a transaction that
// did not commit never reach the file after another connection may have written there.
const char* walWriteBatchingVfs();

} // namespace ridgeloom::data
