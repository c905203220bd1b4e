#pragma once
// The base of every thread of the engine: the engine, the dial-up manager, the log writer, the
// scheduler, every service and every session. All behaviour is CWinThread's.

#include "platform/win_thread.h"

namespace kelvane {

class CLocaleThread : public CWinThread {
  public:
    ~CLocaleThread() override;
};

}  // namespace kelvane
