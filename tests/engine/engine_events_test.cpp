// The subscriber list and the event helpers.

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/engine_events.h"
#include "engine/session.h"

namespace kelvane::test {
namespace {

class RecordingSubscriber : public CObject, public EventSubscriber {
  public:
    explicit RecordingSubscriber(std::string address = "", bool throws = false)
        : m_Address(std::move(address)), m_Throws(throws) {}
    void QueueMessage(WORD code, const std::string& s1, const std::string& s2,
                      const std::string& s3) override {
        // Throws before anything is recorded, standing for a subscriber whose queue takes no more
        // messages.
        if (m_Throws) {
            throw std::runtime_error("queue full");
        }
        messages.push_back({code, s1, s2, s3});
    }
    bool GetMachineAddress(std::string& address) const override {
        address = m_Address;
        // False means that the subscriber belongs to no machine; events addressed to a machine
        // then pass it by.
        return !m_Address.empty();
    }
    std::vector<EngineEventMessage> messages;

  private:
    std::string m_Address;
    bool m_Throws;
};

// A session that does not implement `EventSubscriber`, for the case that `AddEventSink` refuses.
class PlainSession : public CSession {};

TEST(EngineEventsTest, SubscribersAreUniqueAndOnlySubscribersAreTaken) {
    CEngineEvents events;
    events.NotifyMachineAdded("10.0.0.1");  // nobody listens: nothing happens
    RecordingSubscriber admin;
    EXPECT_NE(events.AddEventSink(&admin), 0);
    // Adding the same sink again reports success but makes no second entry; otherwise the one
    // event sent below would arrive twice.
    EXPECT_NE(events.AddEventSink(&admin), 0);
    EXPECT_EQ(events.GetSubscriberCount(), 1u);
    PlainSession session;
    EXPECT_EQ(events.AddEventSink(&session), 0);
    EXPECT_EQ(events.AddEventSink(nullptr), 0);
    events.NotifyMachineAdded("10.0.0.1");
    EXPECT_EQ(admin.messages.size(), 1u);
    events.RemoveEventSink(&admin);
    events.NotifyMachineAdded("10.0.0.1");
    EXPECT_EQ(admin.messages.size(), 1u);
}

TEST(EngineEventsTest, EveryHelperBuildsTheTextsOfItsCode) {
    CEngineEvents events;
    RecordingSubscriber admin;
    events.AddEventSink(&admin);
    PlainSession session;
    session.SetClient("192.168.0.9", 1234);
    session.m_Id = 42;
    events.NotifyDialerStatus("Provider", 3, "Connected");
    events.NotifyMachineAdded("192.168.0.9");
    events.NotifyMachineChanged("192.168.0.9");
    events.NotifyMachineRemoved("192.168.0.9", "75");
    events.NotifySessionAdded(session);
    events.NotifySessionChanged(session);
    // The four numbers travel as one text, separated by spaces, because a message has room for
    // just three strings.
    events.NotifySessionEnded("192.168.0.9", 42, {10, 20, 30, 40});
    events.BroadcastAlert("Save failed", "The registry is full");
    events.BroadcastMessage({131, "a", "b", "c"});
    const std::vector<EngineEventMessage> expected = {
        {63, "Provider", "3", "Connected"},
        {71, "192.168.0.9", "", ""},
        {72, "192.168.0.9", "", ""},
        {73, "192.168.0.9", "75", ""},
        {74, "192.168.0.9", "42", ""},
        {75, "192.168.0.9", "42", ""},
        {76, "192.168.0.9", "42", "10 20 30 40"},
        {90, "Save failed", "The registry is full", ""},
        {131, "a", "b", "c"},
    };
    // Compares the full list, so order, codes and the empty unused texts all count.
    EXPECT_EQ(admin.messages, expected);
}

TEST(EngineEventsTest, MachineEventsReachOnlyThatMachineAndAFailureEndsTheWalk) {
    CEngineEvents events;
    RecordingSubscriber noMachine;
    RecordingSubscriber first("10.0.0.1");
    RecordingSubscriber other("10.0.0.2");
    RecordingSubscriber failing("10.0.0.1", true);
    RecordingSubscriber behind("10.0.0.1");
    // The order of adding is the order of the walk, so `behind` comes after the subscriber that
    // throws.
    for (RecordingSubscriber* s : {&noMachine, &first, &other, &failing, &behind}) {
        events.AddEventSink(s);
    }
    // The walk skips `noMachine`, delivers to `first`, skips `other` and stops when `failing`
    // throws. The exception does not reach the caller, and `behind` gets nothing although its
    // address matches.
    events.SendEventToMachine("10.0.0.1", 90, "x", "y", "");
    EXPECT_TRUE(noMachine.messages.empty());
    EXPECT_EQ(first.messages.size(), 1u);
    EXPECT_TRUE(other.messages.empty());
    EXPECT_TRUE(behind.messages.empty());  // behind the failing one
    events.SendEventToMachine("10.0.0.9", 90, "x", "y", "");
    EXPECT_EQ(first.messages.size(), 1u);
    // A broadcast ignores addresses, so `noMachine` is served this time, but the walk again ends
    // at the failing subscriber.
    events.BroadcastEvent(71, "a", "", "");
    EXPECT_EQ(noMachine.messages.size(), 1u);
    EXPECT_TRUE(behind.messages.empty());
}

}  // namespace
}  // namespace kelvane::test
