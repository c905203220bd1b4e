#pragma once
// An event subscriber that keeps every message it is sent: the alerts an administration client would
// receive. Safe to read while the engine sends from its threads.

#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_events.h"
#include "foundation/object.h"

namespace kelvane::test {

class AlertSink : public CObject, public EventSubscriber {
  public:
    void QueueMessage(WORD code, const std::string& s1, const std::string& s2, const std::string&) override {
        std::lock_guard lock(m_Mutex);
        m_Messages.push_back({code, s1, s2, ""});
    }
    bool GetMachineAddress(std::string&) const override { return false; }
    std::vector<EngineEventMessage> Messages() const {
        std::lock_guard lock(m_Mutex);
        return m_Messages;
    }

  private:
    mutable std::mutex m_Mutex;
    std::vector<EngineEventMessage> m_Messages;
};

}  // namespace kelvane::test
