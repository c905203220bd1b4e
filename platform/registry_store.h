#pragma once
// The SQLite database behind the registry. One process-wide store; the registry functions open it on
// first use at the default path. The file is created with mode 0600 and kept in WAL mode with full
// synchronisation, so a completed write survives a crash of the process or of the machine.
//
// An existing file that is not a readable registry database is never replaced: the store stays closed,
// every registry call fails, and OpenError() names the file and the reason.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kelvane {

class RegistryStore {
  public:
    using KeyId = std::int64_t;
    static constexpr KeyId kNoKey = 0;
    static constexpr KeyId kLocalMachine = 1;
    static constexpr KeyId kCurrentUser = 2;

    struct Value {
        std::string name;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };

    static RegistryStore& Instance();

    // The file used when nothing was chosen: $KELVANE_REGISTRY, else "registry.db" in the program folder.
    static std::string DefaultPath();

    // Closes the current file and opens `path`. FALSE with OpenError() set when it cannot be used.
    bool OpenFile(const std::string& path);
    // Opens the default file unless a file is open already; FALSE when the store cannot be used.
    bool EnsureOpen();
    void Close();
    std::string OpenError() const;
    std::string Path() const;

    // Two locks, always taken in this order. WriteMutex() is the writers' lock: each writing call
    // holds it, and a transaction for its whole life, so a transaction's writes are never mixed with
    // another thread's. Mutex() guards the connection for the span of one call and is the innermost
    // lock of the program: nothing is locked while it is held. A read takes Mutex() only, so it never
    // waits for another thread's transaction (and may see that transaction's writes before they
    // commit).
    std::recursive_mutex& WriteMutex() { return m_WriteMutex; }
    std::recursive_mutex& Mutex() { return m_Mutex; }

    // Holds both locks for one writing call.
    class WriteLock {
      public:
        explicit WriteLock(RegistryStore& store) : m_Write(store.m_WriteMutex), m_Call(store.m_Mutex) {}

      private:
        std::lock_guard<std::recursive_mutex> m_Write;
        std::lock_guard<std::recursive_mutex> m_Call;
    };

    // Key operations; callers hold Mutex(), and WriteMutex() for those that write. Names compare
    // without letter case.
    bool KeyExists(KeyId id);
    std::optional<KeyId> FindChild(KeyId parent, const std::string& name);
    std::optional<KeyId> CreateChild(KeyId parent, const std::string& name);
    std::optional<std::string> ChildAt(KeyId parent, std::uint32_t index);
    bool HasChildren(KeyId id);
    bool DeleteLeafKey(KeyId id);

    std::optional<Value> GetValue(KeyId key, const std::string& name);
    bool SetValue(KeyId key, const std::string& name, std::uint32_t type, const std::uint8_t* data,
                  std::size_t size);
    // 1 deleted, 0 no such value, -1 failure.
    int DeleteValue(KeyId key, const std::string& name);
    std::optional<Value> ValueAt(KeyId key, std::uint32_t index);

    // Transactions of the calling thread; see RegistryTransaction.
    void BeginTransaction();
    bool EndTransaction(bool commit);

    ~RegistryStore();

  private:
    RegistryStore() = default;
    class Statement;
    bool Exec(const char* sql);
    bool OpenLocked(const std::string& path);
    Statement& Prepare(const char* sql);

    struct DatabaseCloser {
        void operator()(sqlite3* db) const;
    };

    std::recursive_mutex m_WriteMutex;
    mutable std::recursive_mutex m_Mutex;
    std::unique_ptr<sqlite3, DatabaseCloser> m_Db;
    std::string m_Path;
    std::string m_OpenError;
    std::vector<std::pair<const char*, std::unique_ptr<Statement>>> m_Statements;
    int m_TransactionDepth = 0;
    bool m_TransactionFailed = false;
};

}  // namespace kelvane
