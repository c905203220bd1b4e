#pragma once
// What the dial-on-demand gate needs of the session that wants to connect outward: its Dialling
// flag, which pauses the session's time-out checks while a dial may be under way, and its idle
// timer. The session base class provides both.
//
// Threads: called on the session's own thread; the flag is read by the engine thread's time-out
// checks, so implementations keep it atomic.

namespace kelvane {

class DialingSession {
  public:
    virtual void SetDialling(bool dialling) = 0;
    virtual void ResetIdleTimer() = 0;

  protected:
    ~DialingSession() = default;
};

}  // namespace kelvane
