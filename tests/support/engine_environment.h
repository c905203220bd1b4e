#pragma once
// Shared pieces of the machine and TCP session tests. The process's engine (theEngine) serves as
// the engine of every test without being started: its accounts, locations, assumptions, rights and
// machine table are real, its framework is the engine context, and an engine thread of the test
// owns the socket event window and runs the engine's work (the tick) when asked.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_events.h"
#include "engine/kelvane_engine.h"
#include "foundation/object.h"
#include "policy/location.h"
#include "tests/support/wait_until.h"

namespace kelvane::test {

// Runs `work` on the engine thread and waits for it.
void OnEngineThread(const std::function<void()>& work);

// Records the engine's events, from any thread.
class RecordingSubscriber : public CObject, public EventSubscriber {
  public:
    RecordingSubscriber() { theEngine.Framework().Events().AddEventSink(this); }
    ~RecordingSubscriber() override { theEngine.Framework().Events().RemoveEventSink(this); }
    void QueueMessage(WORD code, const std::string& s1, const std::string& s2,
                      const std::string& s3) override {
        std::lock_guard lock(m_Mutex);
        m_Messages.push_back({code, s1, s2, s3});
    }
    bool GetMachineAddress(std::string&) const override { return false; }
    std::vector<EngineEventMessage> Messages() const {
        std::lock_guard lock(m_Mutex);
        return m_Messages;
    }
    std::vector<WORD> Codes() const {
        std::vector<WORD> codes;
        for (const auto& message : Messages()) {
            codes.push_back(message.code);
        }
        return codes;
    }

  private:
    mutable std::mutex m_Mutex;
    std::vector<EngineEventMessage> m_Messages;
};

std::size_t MachineCount();

// A location for `user` at the addresses that `pattern` matches.
std::unique_ptr<CLocation> LocationFor(const std::string& pattern, const std::string& user);

}  // namespace kelvane::test
