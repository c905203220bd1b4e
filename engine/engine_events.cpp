/*
 * Hands engine events, each a code with three texts, to the queues of the subscribed sessions. The
 * Notify methods choose the code and fix which value goes into which text, and their messages
 * reach Walk, mostly through BroadcastEvent. Walk is the single place that delivers, and m_Lock,
 * which it holds throughout, also guards adding, removing and counting subscribers. Nothing is
 * stored here, so a session that subscribes late does not get earlier events.
 */
#include "engine/engine_events.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/session.h"
#include "foundation/format.h"

namespace kelvane {

namespace {

// Messages carry texts alone, so numbers travel as plain decimal: 42 becomes "42".
std::string Number(DWORD value) {
    return std::to_string(value);
}

}  // namespace

// The lock is kept across every delivery, so a subscriber cannot be removed by another thread
// while it is being called. `deliver` must not add or remove subscribers: the recursive lock would
// let the same thread in and the iterator held here would become invalid.
template <class Deliver>
void CEngineEvents::Walk(Deliver deliver) {
    std::lock_guard lock(m_Lock);
    try {
        for (auto it = m_EventSinks.begin(); it != m_EventSinks.end();) {
            if (*it == nullptr) {
                // erase returns the element that moved up into this place, so the increment is
                // skipped; otherwise that subscriber would miss the event.
                it = m_EventSinks.erase(it);
                continue;
            }
            deliver(**it);
            ++it;
        }
    } catch (...) {
        // A failing subscriber ends this event's walk; the event is dropped for those behind it.
    }
}

void CEngineEvents::BroadcastEvent(WORD code, const std::string& s1, const std::string& s2,
                                   const std::string& s3) {
    Walk([&](EventSubscriber& subscriber) { subscriber.QueueMessage(code, s1, s2, s3); });
}

void CEngineEvents::SendEventToMachine(const std::string& address, WORD code, const std::string& s1,
                                       const std::string& s2, const std::string& s3) {
    // Several sessions may come from one machine, and each of them gets the message. A subscriber
    // that has no address yet is passed over, even when `address` is empty.
    Walk([&](EventSubscriber& subscriber) {
        std::string machineAddress;
        if (subscriber.GetMachineAddress(machineAddress) && machineAddress == address) {
            subscriber.QueueMessage(code, s1, s2, s3);
        }
    });
}

void CEngineEvents::BroadcastMessage(const EngineEventMessage& message) {
    BroadcastEvent(message.code, message.s1, message.s2, message.s3);
}

void CEngineEvents::NotifyDialerStatus(const std::string& profile, DWORD status,
                                       const std::string& statusText) {
    BroadcastEvent(kEventDialerStatus, profile, Number(status), statusText);
}

void CEngineEvents::NotifyMachineAdded(const std::string& machineAddress) {
    BroadcastEvent(kEventMachineAdded, machineAddress, "", "");
}

void CEngineEvents::NotifyMachineChanged(const std::string& machineAddress) {
    BroadcastEvent(kEventMachineChanged, machineAddress, "", "");
}

void CEngineEvents::NotifyMachineRemoved(const std::string& machineAddress, const std::string& text) {
    BroadcastEvent(kEventMachineRemoved, machineAddress, text, "");
}

// The Id goes into the second text, as in the changed and ended events, so a client can match the
// three.
void CEngineEvents::NotifySessionAdded(CSession& session) {
    BroadcastEvent(kEventSessionAdded, session.GetClientAddress(), Number(session.GetId()), "");
}

void CEngineEvents::NotifySessionChanged(CSession& session) {
    BroadcastEvent(kEventSessionChanged, session.GetClientAddress(), Number(session.GetId()), "");
}

void CEngineEvents::NotifySessionEnded(const std::string& machineAddress, DWORD sessionId,
                                       const SessionByteCounts& counts) {
    // Every session ends here, under its machine's lock, and mostly with no administrator watching:
    // the texts are made when the first subscriber is met.
    std::optional<std::pair<std::string, std::string>> texts;
    Walk([&](EventSubscriber& subscriber) {
        if (!texts) {
            // Made inside the walk, so a failure to build the texts is dropped like a failed
            // delivery and does not reach the code that ends the session. Later subscribers reuse
            // the same pair.
            texts.emplace(Number(sessionId), CountersText(counts));
        }
        subscriber.QueueMessage(kEventSessionEnded, machineAddress, texts->first, texts->second);
    });
}

void CEngineEvents::BroadcastAlert(const std::string& caption, const std::string& text) {
    BroadcastEvent(kEventAlert, caption, text, "");
}

int CEngineEvents::AddEventSink(CObject* object) {
    // A null object also gives a null result here and is answered with 0.
    auto* subscriber = dynamic_cast<EventSubscriber*>(object);
    if (subscriber == nullptr) {
        return 0;
    }
    std::lock_guard lock(m_Lock);
    // One entry per subscriber keeps an event from being queued twice for it.
    if (std::find(m_EventSinks.begin(), m_EventSinks.end(), subscriber) == m_EventSinks.end()) {
        m_EventSinks.push_back(subscriber);
    }
    return 1;
}

// Waits for a running walk to finish, so once this returns no other thread is still delivering to
// the subscriber and it may be destroyed. The pointer is compared, not followed.
void CEngineEvents::RemoveEventSink(const EventSubscriber* subscriber) {
    std::lock_guard lock(m_Lock);
    std::erase(m_EventSinks, subscriber);
}

void CEngineEvents::RemoveAllEventSinks() {
    std::lock_guard lock(m_Lock);
    m_EventSinks.clear();
}

std::size_t CEngineEvents::GetSubscriberCount() const {
    std::lock_guard lock(m_Lock);
    return m_EventSinks.size();
}

// The order is fixed by position, since the text has no labels: client sent 10, client received
// 20, server sent 30 and server received 40 give "10 20 30 40".
std::string CEngineEvents::CountersText(const SessionByteCounts& counts) {
    std::string text;
    FormatString(text, "%u %u %u %u", counts.clientSent, counts.clientReceived, counts.serverSent,
                 counts.serverReceived);
    return text;
}

}  // namespace kelvane
