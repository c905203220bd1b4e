/*
 * Keeps a tree of keys and values in one SQLite database, where a key row points to its parent and
 * a value row to its key. Each operation makes sure a database is open, takes its statement from a
 * cache through Prepare(), binds, steps, and copies the result out before StatementUse resets the
 * statement. The connection, the cache and the transaction counters are shared, so the caller's
 * lock has to cover the whole call. Transactions nest by counting: the outermost pair talks to
 * SQLite, and a failure at a deeper level spoils the whole.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/platform_texts.h"
#include "platform/program_folder.h"

namespace kelvane {

namespace texts = platform_texts;

namespace {

// Only the ASCII letters A to Z change: "RunOnce" becomes "runonce", while the bytes of a
// non-ASCII letter stay as they are. The fold columns hold this result, so a change here would
// make stored names impossible to find.
std::string Fold(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// Runs on each open, so every statement has to be harmless on a filled database. The unique index
// lets a name occur once under a parent whatever its case. The two roots take the ids of
// kLocalMachine and kCurrentUser and hang below 0, which is kNoKey.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user');";

}  // namespace

// A prepared statement, reset after each use.
class RegistryStore::Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_Stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_Stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return m_Stmt != nullptr; }
    Statement& Bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_Stmt, index, value);
        return *this;
    }
    Statement& Bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. SetValue() needs that, because the
        // temporary string from Fold() is gone before the statement is stepped.
        sqlite3_bind_text(m_Stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(int index, const std::uint8_t* data, std::size_t size) {
        // A zero-length blob must still be a blob, not NULL.
        static const std::uint8_t kEmpty = 0;
        sqlite3_bind_blob(m_Stmt, index, size == 0 ? &kEmpty : data, static_cast<int>(size),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(m_Stmt); }
    std::int64_t Int(int column) { return sqlite3_column_int64(m_Stmt, column); }
    std::string Text(int column) {
        // The text has to be fetched before its length, since fetching may convert the column and
        // change its byte count.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_Stmt, column));
        return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(m_Stmt, column));
    }
    std::vector<std::uint8_t> Blob(int column) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_Stmt, column));
        const int size = sqlite3_column_bytes(m_Stmt, column);
        return data == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size);
    }
    void Reset() {
        sqlite3_reset(m_Stmt);
        sqlite3_clear_bindings(m_Stmt);
    }

  private:
    sqlite3_stmt* m_Stmt = nullptr;
};

namespace {

// Resets a statement when the scope ends, whatever path it takes.
class StatementUse {
  public:
    explicit StatementUse(auto& statement) : m_Reset([&statement] { statement.Reset(); }) {}
    ~StatementUse() { m_Reset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

  private:
    std::function<void()> m_Reset;
};

}  // namespace

void RegistryStore::DatabaseCloser::operator()(sqlite3* db) const {
    // The v2 close tolerates statements that are still alive: when the quick check in OpenLocked()
    // fails, the connection is closed while the check statement exists, and is freed once that is
    // finalized.
    sqlite3_close_v2(db);
}

RegistryStore& RegistryStore::Instance() {
    static RegistryStore store;
    return store;
}

RegistryStore::~RegistryStore() {
    Close();
}

std::string RegistryStore::DefaultPath() {
    if (const char* path = std::getenv(texts::kRegistryVariable); path != nullptr && *path != '\0') {
        return path;
    }
    return ProgramFolder() + "/registry.db";
}

bool RegistryStore::OpenFile(const std::string& path) {
    std::lock_guard lock(m_Mutex);
    // Close() locks m_Mutex again, which works because it is recursive. It also wipes an earlier
    // open error, which makes this call a retry. The old file is not reopened if the new one
    // fails.
    Close();
    return OpenLocked(path);
}

bool RegistryStore::EnsureOpen() {
    std::lock_guard lock(m_Mutex);
    if (m_Db) {
        return true;
    }
    // A file that failed once is not tried again behind the user's back; OpenFile() retries.
    if (!m_OpenError.empty()) {
        return false;
    }
    return OpenLocked(DefaultPath());
}

void RegistryStore::Close() {
    std::lock_guard lock(m_Mutex);
    // Statements are finalized before their connection goes. An uncommitted transaction is lost
    // with the connection, and with the depth back at 0 a later EndTransaction() answers false.
    // The next operation then opens the default file, not the one that was open.
    m_Statements.clear();
    m_Db.reset();
    m_Path.clear();
    m_OpenError.clear();
    m_TransactionDepth = 0;
    m_TransactionFailed = false;
}

std::string RegistryStore::OpenError() const {
    std::lock_guard lock(m_Mutex);
    return m_OpenError;
}

std::string RegistryStore::Path() const {
    std::lock_guard lock(m_Mutex);
    return m_Path;
}

bool RegistryStore::OpenLocked(const std::string& path) {
    // The reason is already a string when the handle is closed, so a message from sqlite3_errmsg()
    // stays readable. A non-empty m_OpenError is also the mark that stops EnsureOpen() from trying
    // again.
    const auto fail = [&](const std::string& reason) {
        m_Statements.clear();
        m_Db.reset();
        m_OpenError = "cannot use registry database '" + path + "': " + reason;
        return false;
    };
    // Create the file ourselves so that it is private from its first byte; SQLite gives the WAL and
    // shared-memory files the same mode.
    bool created = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    // The descriptor is closed before SQLite opens the file: closing it later would drop the POSIX
    // file locks that SQLite holds for this process.
    struct stat info {};
    const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
    ::close(fd);
    // SQLite takes an empty file for a new database; one that was there before is a store that lost
    // its contents, and a blank configuration must not quietly take its place.
    if (empty && !created) {
        return fail("the file is empty");
    }

    sqlite3* db = nullptr;
    // SQLite usually hands out a handle even on failure, so it goes into m_Db first, where fail()
    // can close it after its message has been read.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    m_Db.reset(db);
    if (rc != SQLITE_OK) {
        return fail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    sqlite3_busy_timeout(db, 10000);
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=FULL")) {
        return fail(sqlite3_errmsg(db));
    }
    {
        Statement check(db, "PRAGMA quick_check");
        if (!check.Valid() || check.Step() != SQLITE_ROW) {
            return fail(sqlite3_errmsg(db));
        }
        if (const std::string verdict = check.Text(0); verdict != "ok") {
            return fail("database is damaged (" + verdict + ")");
        }
    }
    if (!Exec(kSchema)) {
        return fail(sqlite3_errmsg(db));
    }
    m_Path = path;
    m_OpenError.clear();
    return true;
}

bool RegistryStore::Exec(const char* sql) {
    return sqlite3_exec(m_Db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

RegistryStore::Statement& RegistryStore::Prepare(const char* sql) {
    for (auto& [text, statement] : m_Statements) {
        // This compares addresses, not text: each caller passes a string literal, whose address
        // stays the same, so a repeated call finds its statement. The statements sit behind
        // unique_ptr, so returned references survive growth of the vector, but not Close().
        if (text == sql) {
            return *statement;
        }
    }
    m_Statements.emplace_back(sql, std::make_unique<Statement>(m_Db.get(), sql));
    return *m_Statements.back().second;
}

bool RegistryStore::KeyExists(KeyId id) {
    if (!EnsureOpen()) {
        return false;
    }
    auto& query = Prepare("SELECT 1 FROM keys WHERE id = ?");
    StatementUse use(query);
    return query.Bind(1, id).Step() == SQLITE_ROW;
}

std::optional<RegistryStore::KeyId> RegistryStore::FindChild(KeyId parent, const std::string& name) {
    if (!EnsureOpen()) {
        return std::nullopt;
    }
    auto& query = Prepare("SELECT id FROM keys WHERE parent = ? AND fold = ?");
    StatementUse use(query);
    if (query.Bind(1, parent).Bind(2, Fold(name)).Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return query.Int(0);
}

std::optional<RegistryStore::KeyId> RegistryStore::CreateChild(KeyId parent, const std::string& name) {
    if (auto existing = FindChild(parent, name)) {
        return existing;
    }
    // FindChild() returns nothing both for an unknown name and for a closed store, so m_Db is
    // tested here. The schema has no foreign key, so the parent is looked up by hand; this also
    // refuses kNoKey, so no further roots can be made.
    if (!m_Db || !KeyExists(parent)) {
        return std::nullopt;
    }
    auto& insert = Prepare("INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
    StatementUse use(insert);
    if (insert.Bind(1, parent).Bind(2, name).Bind(3, Fold(name)).Step() != SQLITE_DONE) {
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(m_Db.get());
}

std::optional<std::string> RegistryStore::ChildAt(KeyId parent, std::uint32_t index) {
    if (!EnsureOpen()) {
        return std::nullopt;
    }
    auto& query = Prepare("SELECT name FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    StatementUse use(query);
    if (query.Bind(1, parent).Bind(2, static_cast<std::int64_t>(index)).Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return query.Text(0);
}

bool RegistryStore::HasChildren(KeyId id) {
    if (!EnsureOpen()) {
        return false;
    }
    auto& query = Prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    StatementUse use(query);
    return query.Bind(1, id).Step() == SQLITE_ROW;
}

bool RegistryStore::DeleteLeafKey(KeyId id) {
    if (!EnsureOpen() || id == kLocalMachine || id == kCurrentUser) {
        return false;
    }
    // The key and its values go together even outside a caller's transaction.
    BeginTransaction();
    bool ok = true;
    {
        auto& values = Prepare("DELETE FROM vals WHERE key = ?");
        StatementUse use(values);
        ok = values.Bind(1, id).Step() == SQLITE_DONE;
    }
    if (ok) {
        auto& key = Prepare("DELETE FROM keys WHERE id = ?");
        StatementUse use(key);
        ok = key.Bind(1, id).Step() == SQLITE_DONE;
    }
    // EndTransaction() stands first so that it runs after a failure too; the other way round the
    // depth would stay one too high.
    return EndTransaction(ok) && ok;
}

std::optional<RegistryStore::Value> RegistryStore::GetValue(KeyId key, const std::string& name) {
    if (!EnsureOpen()) {
        return std::nullopt;
    }
    auto& query = Prepare("SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
    StatementUse use(query);
    if (query.Bind(1, key).Bind(2, Fold(name)).Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return Value{query.Text(0), static_cast<std::uint32_t>(query.Int(1)), query.Blob(2)};
}

// A new value's seq is one more than the highest in its key: with 1, 2 and 5 present it gets 6.
// Gaps left by deletions do no harm, since ValueAt() counts rows and not numbers.
bool RegistryStore::SetValue(KeyId key, const std::string& name, std::uint32_t type, const std::uint8_t* data,
                             std::size_t size) {
    if (!EnsureOpen()) {
        return false;
    }
    // An existing value keeps its name's case and its place in the enumeration order.
    auto& upsert = Prepare(
        "INSERT INTO vals(key, name, fold, type, data, seq) VALUES(?1, ?2, ?3, ?4, ?5,"
        " (SELECT COALESCE(MAX(seq), 0) + 1 FROM vals WHERE key = ?1))"
        " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    StatementUse use(upsert);
    upsert.Bind(1, key).Bind(2, name).Bind(3, Fold(name)).Bind(4, static_cast<std::int64_t>(type));
    upsert.BindBlob(5, data, size);
    return upsert.Step() == SQLITE_DONE;
}

int RegistryStore::DeleteValue(KeyId key, const std::string& name) {
    if (!EnsureOpen()) {
        return -1;
    }
    auto& remove = Prepare("DELETE FROM vals WHERE key = ? AND fold = ?");
    StatementUse use(remove);
    if (remove.Bind(1, key).Bind(2, Fold(name)).Step() != SQLITE_DONE) {
        return -1;
    }
    return sqlite3_changes(m_Db.get()) > 0 ? 1 : 0;
}

std::optional<RegistryStore::Value> RegistryStore::ValueAt(KeyId key, std::uint32_t index) {
    if (!EnsureOpen()) {
        return std::nullopt;
    }
    auto& query = Prepare("SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
    StatementUse use(query);
    if (query.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return Value{query.Text(0), static_cast<std::uint32_t>(query.Int(1)), query.Blob(2)};
}

void RegistryStore::BeginTransaction() {
    // The counter goes up even when the start fails, so each call needs its EndTransaction(),
    // which reports the failure. BEGIN IMMEDIATE takes the write lock at once, so waiting for
    // another process happens here and not at the first write.
    if (m_TransactionDepth++ > 0) {
        return;
    }
    m_TransactionFailed = !EnsureOpen() || !Exec("BEGIN IMMEDIATE");
}

// With two levels open, an inner call with false lowers the depth from 2 to 1 and marks the
// transaction failed, so the outer call, even with true, rolls back and answers false.
bool RegistryStore::EndTransaction(bool commit) {
    if (m_TransactionDepth == 0) {
        return false;
    }
    if (!commit) {
        m_TransactionFailed = true;
    }
    if (--m_TransactionDepth > 0) {
        return !m_TransactionFailed;
    }
    if (!m_Db) {
        return false;
    }
    if (!m_TransactionFailed && Exec("COMMIT")) {
        return true;
    }
    // Also reached after a failed COMMIT, which can leave the transaction open; without this the
    // next BEGIN would fail.
    Exec("ROLLBACK");
    m_TransactionFailed = false;
    return false;
}

}  // namespace kelvane
