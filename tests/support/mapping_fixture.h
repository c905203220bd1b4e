#pragma once
// What the port-mapping tests share: a dial-up manager whose connections a test switches, a rule
// with every field set, and the golden archive files of tests/proxies/golden.

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "engine/dial_up_manager.h"
#include "foundation/text_helpers.h"
#include "proxies/port_mapping.h"

namespace kelvane::test {

// Answers as a loaded dialer whose connections of the named phonebook entries are up.
class TestDialUpManager : public DialUpManager {
  public:
    bool IsLoaded() override { return true; }
    bool HasConnectedEntry(const std::string& entry) override {
        std::lock_guard lock(m_Mutex);
        return std::any_of(m_Connected.begin(), m_Connected.end(),
                           [&](const std::string& name) { return EqualsIgnoringCase(name, entry); });
    }
    void SetConnected(const std::string& entry, bool up) {
        std::lock_guard lock(m_Mutex);
        if (up) {
            m_Connected.insert(entry);
        } else {
            m_Connected.erase(entry);
        }
    }

  private:
    std::mutex m_Mutex;
    std::set<std::string> m_Connected;
};

// Installs a TestDialUpManager for the life of the object.
class ScopedTestDialer {
  public:
    ScopedTestDialer() { SetDialUpManager(&dialer); }
    ~ScopedTestDialer() { SetDialUpManager(nullptr); }
    TestDialUpManager dialer;
};

// A rule whose every field differs from its default.
inline std::unique_ptr<CMapping> FullRule() {
    auto rule = std::make_unique<CMapping>();
    rule->m_Enabled = 0;
    rule->m_SpecifyUser = 1;
    rule->m_SpecifyLocation = 1;
    rule->m_UserName = "alice";
    rule->m_DialerDependent = 1;
    rule->m_DUNConnectoid = "My ISP";
    rule->m_Destination = CHostPort("rule-host", 2323);
    rule->m_IncludedLocations = {"127.0.0.*", "10.1.*"};
    rule->m_ExcludedLocations = {"127.0.0.9"};
    return rule;
}

// The hexadecimal digits of tests/proxies/golden/`name`, white space left out.
inline std::string GoldenHex(const std::string& name) {
    std::ifstream file(std::string(KELVANE_GOLDEN_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    std::string hex = text.str();
    std::erase_if(hex, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    return hex;
}

}  // namespace kelvane::test
