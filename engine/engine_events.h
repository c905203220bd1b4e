#pragma once
// The engine's events for the connected administration clients and the list of their subscribed
// sessions.
//
// A subscriber is an administration session: it implements EventSubscriber, whose QueueMessage only
// appends to the session's own queue and wakes its thread, so it never blocks on the network. The
// list holds subscribers in subscription order, without duplicates, and does not own them; a session
// removes itself before it goes.
//
// Threads: any thread may raise an event. The list's lock is held while messages are queued. Lock
// order: a machine or the machine table, then this list.

#include <string>
#include <vector>

#include <mutex>
#include "foundation/object.h"
#include "platform/win_types.h"

namespace kelvane {

class CSession;

// Event codes (server to client).
inline constexpr WORD kEventDialerStatus = 63;
inline constexpr WORD kEventMachineAdded = 71;
inline constexpr WORD kEventMachineChanged = 72;
inline constexpr WORD kEventMachineRemoved = 73;
inline constexpr WORD kEventSessionAdded = 74;
inline constexpr WORD kEventSessionChanged = 75;
inline constexpr WORD kEventSessionEnded = 76;
inline constexpr WORD kEventAlert = 90;
inline constexpr WORD kEventCacheOverLimit = 131;

// One remote-control message as the events use it: a code and three texts.
struct EngineEventMessage {
    WORD code = 0;
    std::string s1;
    std::string s2;
    std::string s3;

    bool operator==(const EngineEventMessage&) const = default;
};

class EventSubscriber {
  public:
    virtual ~EventSubscriber() = default;
    // Queues the message for the subscriber's own thread to send; never blocks. May throw.
    virtual void QueueMessage(WORD code, const std::string& s1, const std::string& s2,
                              const std::string& s3) = 0;
    // The address of the subscriber's client machine; false while it has none.
    virtual bool GetMachineAddress(std::string& address) const = 0;
};

// A session's byte counters, in the order event 76 gives them.
struct SessionByteCounts {
    DWORD clientSent = 0;
    DWORD clientReceived = 0;
    DWORD serverSent = 0;
    DWORD serverReceived = 0;
};

class CEngineEvents {
  public:
    CEngineEvents() = default;
    CEngineEvents(const CEngineEvents&) = delete;
    CEngineEvents& operator=(const CEngineEvents&) = delete;

    // Every subscriber gets the message, in order. An exception from a QueueMessage ends the walk
    // (the subscribers behind it miss this message) and is dropped.
    void BroadcastEvent(WORD code, const std::string& s1, const std::string& s2, const std::string& s3);
    // Only the subscribers whose machine address equals `address` exactly.
    void SendEventToMachine(const std::string& address, WORD code, const std::string& s1,
                            const std::string& s2, const std::string& s3);
    void BroadcastMessage(const EngineEventMessage& message);

    void NotifyDialerStatus(const std::string& profile, DWORD status, const std::string& statusText);
    void NotifyMachineAdded(const std::string& machineAddress);
    void NotifyMachineChanged(const std::string& machineAddress);
    void NotifyMachineRemoved(const std::string& machineAddress, const std::string& text);
    void NotifySessionAdded(CSession& session);
    void NotifySessionChanged(CSession& session);
    // Event 76 with the session's four byte counters as CountersText puts them.
    void NotifySessionEnded(const std::string& machineAddress, DWORD sessionId,
                            const SessionByteCounts& counts);
    void BroadcastAlert(const std::string& caption, const std::string& text);

    // Subscribes `object` when it is a subscriber (an administration session): non-zero, and a
    // subscriber already in the list is not added again; 0 for anything else.
    int AddEventSink(CObject* object);
    // Removes `subscriber` when it is in the list.
    void RemoveEventSink(const EventSubscriber* subscriber);
    std::size_t GetSubscriberCount() const;
    // Forgets every subscriber (the engine's stop).
    void RemoveAllEventSinks();

    // Event 76's counters: "%u %u %u %u".
    static std::string CountersText(const SessionByteCounts& counts);

  private:
    template <class Deliver>
    void Walk(Deliver deliver);

    mutable std::recursive_mutex m_Lock;
    std::vector<EventSubscriber*> m_EventSinks;
};

}  // namespace kelvane
