#pragma once
// The posted messages of one thread's queue, first in first out. Takes no memory until the first post
// (std::deque allocates a block of its own as it is built, and most queues of idle connection
// threads never hold a message), and keeps the room it has grown to for the next posts.
//
// Threads: none of its own; the queue's mutex guards it.

#include <cstddef>
#include <vector>

#include "platform/thread_messages.h"

namespace kelvane {

class PostedMessages {
  public:
    bool empty() const { return m_Next == m_Messages.size(); }
    const MSG& front() const { return m_Messages[m_Next]; }
    void push_back(const MSG& msg) { m_Messages.push_back(msg); }
    void pop_front();
    void clear();

  private:
    // Taken messages at the front are dropped once they are this many and the larger part, so that a
    // queue that never runs empty does not grow without bound.
    static constexpr std::size_t kCompactAfter = 32;

    std::vector<MSG> m_Messages;
    // The first message not yet taken.
    std::size_t m_Next = 0;
};

}  // namespace kelvane
