#pragma once
// Doubles of the dial-up manager, the name cache and a session for the engine's host resolution and
// interface table, and a fixture that installs them around a throw-away registry.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dial_up_manager.h"
#include "engine/dialing_session.h"
#include "engine/engine_context.h"
#include "engine/kelvane_engine.h"
#include "foundation/config_store.h"
#include "foundation/socket_name_services.h"
#include "tests/support/temp_registry.h"

namespace kelvane::testing {

class FakeDialUpManager : public DialUpManager {
  public:
    bool loaded = false;
    bool primary = false;
    ProfileStates states;
    std::function<void(DialingSession&)> gate;
    std::map<std::string, std::string> connectionAddresses;  // phonebook entry -> current address
    std::vector<std::string> activeAddresses;
    std::vector<std::string> phonebook;
    bool autodial = false;
    std::vector<bool> autodialSets;
    int profileReads = 0;

    bool IsLoaded() override { return loaded; }
    bool IsPrimaryEnabled() override { return primary; }
    ProfileStates ReadProfileStates() override {
        ++profileReads;
        return states;
    }
    void CheckDialFirst(DialingSession& session) override {
        if (gate) {
            gate(session);
        }
    }
    bool GetConnectionAddress(const std::string& entry, std::string& address) override {
        auto found = connectionAddresses.find(entry);
        if (found == connectionAddresses.end()) {
            return false;
        }
        address = found->second;
        return true;
    }
    std::vector<std::string> ActiveConnectionAddresses() override { return activeAddresses; }
    std::vector<std::string> RefreshPhonebookEntries() override { return phonebook; }
    bool GetSystemAutodial() override { return autodial; }
    void SetSystemAutodial(bool enabled) override {
        autodial = enabled;
        autodialSets.push_back(enabled);
    }
};

// Sessions ask it on their threads and reverse look-ups add to it on the engine thread, so its calls
// take a lock; read the vectors once the services have stopped.
class RecordingNameCache : public SocketNameCache {
  public:
    std::map<std::string, DWORD> addresses;
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, DWORD>> added;

    bool LookupName(DWORD, std::string&) override { return false; }
    bool LookupAddress(const std::string& name, DWORD& address) override {
        std::lock_guard lock(m_Mutex);
        asked.push_back(name);
        auto found = addresses.find(name);
        if (found == addresses.end()) {
            return false;
        }
        address = found->second;
        return true;
    }
    void Add(const std::string& name, DWORD address) override {
        std::lock_guard lock(m_Mutex);
        added.emplace_back(name, address);
    }

  private:
    std::mutex m_Mutex;
};

class FakeSession : public DialingSession {
  public:
    bool dialling = false;
    int diallingSets = 0;
    int idleResets = 0;
    void SetDialling(bool value) override {
        dialling = value;
        ++diallingSets;
    }
    void ResetIdleTimer() override { ++idleResets; }
};

class HostTest : public ::testing::Test {
  protected:
    HostTest() {
        ConfigSetRootNames("Varn Software", "Kelvane");
        SetDialUpManager(&m_Dialer);
        SetSocketNameCache(&m_Cache);
        // Interfaces ask the framework's context for a dial-up connection's address.
        SetEngineContext(&m_Engine.Framework());
    }
    ~HostTest() override {
        SetEngineContext(nullptr);
        SetSocketNameCache(nullptr);
        SetDialUpManager(nullptr);
    }

    // Adds an entry to the engine's interface table.
    CInterface& AddInterface(DWORD type, const std::string& name) {
        auto entry = std::make_unique<CInterface>(type, name);
        CInterface& added = *entry;
        m_Engine.SysInfo().m_Interfaces.SetAt(name, std::move(entry));
        return added;
    }
    CInterface* Find(const std::string& name) {
        return m_Engine.SysInfo().m_Interfaces.FindAs<CInterface>(name);
    }

    test::TempRegistry m_Registry;
    FakeDialUpManager m_Dialer;
    RecordingNameCache m_Cache;
    CKelvaneEngine m_Engine;
};

}  // namespace kelvane::testing
