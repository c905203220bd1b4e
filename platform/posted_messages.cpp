/*
 * Taking a message only advances an index; the vector's front is erased in batches, which spares a
 * shift per message.
 */
#include "platform/posted_messages.h"

namespace kelvane {

void PostedMessages::pop_front() {
    ++m_Next;
    if (m_Next == m_Messages.size()) {
        clear();
    } else if (m_Next >= kCompactAfter && m_Next * 2 >= m_Messages.size()) {
        // With 100 messages held, this happens when the 50th is taken.
        m_Messages.erase(m_Messages.begin(), m_Messages.begin() + static_cast<std::ptrdiff_t>(m_Next));
        m_Next = 0;
    }
}

void PostedMessages::clear() {
    m_Messages.clear();
    m_Next = 0;
}

}  // namespace kelvane
