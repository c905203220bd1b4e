#pragma once
// SessionAccessState: the session fields that the rights check writes and other threads read: the
// logon level, and the access end with its switch. A session holds one and answers the RightsSession
// calls from it.
//
// Threads: every member may be called from any thread. The access end and its switch are read and
// written together, so a reader never sees the switch of one check with the time of another.

#include <atomic>
#include <mutex>
#include <utility>

#include "foundation/date_time.h"
#include "platform/win_types.h"

namespace kelvane {

class SessionAccessState {
  public:
    DWORD GetLogonLevel() const { return m_LogonLevel.load(); }
    void SetLogonLevel(DWORD level) { m_LogonLevel.store(level); }

    void SetAccessEnd(bool set, const CDateTime& end) {
        std::lock_guard lock(m_Mutex);
        m_AccessEndSet = set;
        m_AccessEnd = end;
    }
    // The switch and the time, as one check left them.
    std::pair<bool, CDateTime> GetAccessEnd() const {
        std::lock_guard lock(m_Mutex);
        return {m_AccessEndSet, m_AccessEnd};
    }

  private:
    std::atomic<DWORD> m_LogonLevel{0};
    mutable std::mutex m_Mutex;
    bool m_AccessEndSet = false;
    CDateTime m_AccessEnd;
};

}  // namespace kelvane
