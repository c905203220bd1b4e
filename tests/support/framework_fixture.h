#pragma once
// Shared pieces of the service and session tests: an engine context whose answers a test sets and
// small services (the capture of the log writer's queue comes with it).

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_context.h"
#include "engine/service.h"
#include "tests/support/archive_round_trip.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {

class TestEngineContext : public DefaultEngineContext {
  public:
    bool IsDebugLogEnabled() const override { return debugLog != nullptr; }
    std::shared_ptr<AppendFile> DebugLogFile() const override { return debugLog; }
    std::vector<CInterface> GetInterfaceTable() const override { return table; }
    bool ProbeReachable(const std::string& from, DWORD, DWORD, WORD) override {
        probedFrom.push_back(from);
        return from == reachableFrom;
    }
    CService* GetNatController() override { return nat; }

    std::shared_ptr<AppendFile> debugLog;
    std::vector<CInterface> table{CInterface(CInterface::kLoopback, "127.0.0.1")};
    std::string reachableFrom;
    std::vector<std::string> probedFrom;
    CService* nat = nullptr;
};

// Installs a TestEngineContext for the life of the object.
class ScopedTestContext {
  public:
    ScopedTestContext() { SetEngineContext(&context); }
    ~ScopedTestContext() { SetEngineContext(nullptr); }
    TestEngineContext context;
};

// A stream service that accepts nothing itself.
class CTestStreamService : public CService {
    KELVANE_DECLARE_DYNCREATE(CTestStreamService)
  public:
    CTestStreamService() { InitService(2, 0, "Test Stream service"); }
    DWORD GetSocketType() override { return 1; }
};

// A datagram service.
class CTestDatagramService : public CService {
    KELVANE_DECLARE_DYNCREATE(CTestDatagramService)
  public:
    CTestDatagramService() { InitService(1, 0, "Test Datagram service"); }
    DWORD GetSocketType() override { return 2; }
};

// A single-instance service of the DNS type.
class CTestSingleService : public CService {
    KELVANE_DECLARE_DYNCREATE(CTestSingleService)
  public:
    CTestSingleService() { InitService(9, 53, "DNS Service"); }
    bool IsSingleInstance() override { return true; }
};

// The bytes of `object` stored alone into a fresh archive.
inline std::vector<BYTE> ArchiveOf(CObject& object) {
    return Stored(object);
}
std::string ReadFile(const std::string& path);

}  // namespace kelvane::test
