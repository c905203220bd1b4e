#pragma once
// CDialerProfile: the dialer's view of one phonebook entry: the credentials to dial it with, whether
// the dial-on-demand gate may use it and who may, how often to try, when to hang it up for idleness,
// and the state of its connection.
//
// Registry form, below the profile's key: the base's "Name" and "Description", then "AutoConnect"
// (REG_DWORD, 1 on load), "AutoDisconnect" (1), "DisconnectAfter" (180), "ProfileName" (REG_SZ, ""),
// "Username" (""), "Password" (the stored form; a text of another length than 80 is an older value
// and is unscrambled), "Domain" (""), "Retries" (3), and the access right under "<key>\AccessRights".
// Archive form: the base's form, AutoConnect, AutoDisconnect, DisconnectAfter, ProfileName, Username,
// the Password scrambled, Domain, Retries, StatusText, then the access right.
//
// Ownership: the dialer holds profiles by shared pointer; a worker or gate that dials one keeps it
// alive until the dial ends, even when the dialer has dropped it meanwhile.
//
// Threads: the profile's own lock guards its settings and state; the dialer thread (idle check),
// request workers, session threads (the gate, look-up tests) and the dial-up layer's notifier thread
// use it. The lock is never held across a hang-up of the layer, whose notifier takes it. Dial runs
// at most once at a time per profile (the Dialling flag under the dialer's request lock).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/mib_entries.h"
#include "netservices/dialer_profile_settings.h"
#include "platform/ras_api.h"
#include "policy/filter_component.h"
#include "policy/right.h"

namespace kelvane {

class CDialer;

class CDialerProfile : public CFilterComponent, public std::enable_shared_from_this<CDialerProfile> {
    KELVANE_DECLARE_DYNAMIC(CDialerProfile)

  public:
    // Connection states of the profile.
    static constexpr DWORD kOffLine = 0;
    static constexpr DWORD kConnected = 1;
    static constexpr DWORD kError = 2;

    // A profile of `dialer` named `name`, dialling the entry of that name.
    CDialerProfile(CDialer& dialer, const std::string& name);

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    void SaveToRegistry(const std::string& keyPath) override;
    void LoadFromRegistry(const std::string& keyPath) override;
    // "Account #UserName%s# at #Profile%s# #AutoConnect%s#", also kept as the Description.
    std::string GetDescription() const override;

    // Refreshes the connection's state and answers whether it is up; false while a dial runs.
    bool IsOnline();
    // Dials the entry with its attempts. With `waitWhenDialling`, a dial already under way is waited
    // for instead of given up (the gate then tests again).
    void Dial(bool waitWhenDialling = false);
    // Hangs up; asked during a dial, it also ends the dial's remaining attempts.
    void HangUp();
    // HangUp when this dialer dialled the connection.
    void HangUpIfConnected();
    // The idle hang-up test of the dialer's timer.
    void CheckIdle();
    // Address when known, else "0.0.0.0"; answers whether it is known.
    bool GetAddress(std::string& address) const;
    // The held handle while it still answers, else the entry's active connection, else 0.
    HRASCONN RefreshConnectionHandle();
    // The connection interface's octet counters into LastInOctets and LastOutOctets.
    bool ReadTraffic();
    // Stores, logs and reports a changed status text.
    void SetStatusText(const std::string& text);

    // A notification of the layer for this profile's dial.
    void OnDialNotification(HRASCONN connection, RASCONNSTATE state, DWORD error);

    DialerProfileSettings GetSettings() const;
    void SetSettings(const DialerProfileSettings& settings);
    std::string GetStatusText() const;
    DWORD GetState() const;
    bool IsDialled() const;
    bool IsDialling() const;
    // The idle check found the link idle and the deadline runs.
    bool IsIdleTimerRunning() const;
    CRight& AccessRights() { return m_AccessRights; }

  private:
    bool ReadConnectionStatus(HRASCONN connection, RASCONNSTATUS& status, DWORD& answer);
    bool EvaluateStatus(DWORD answer, const RASCONNSTATUS& status);
    // One attempt of Dial; false when the dial must end at once (a restart was asked for).
    bool DialAttempt(const RASDIALPARAMS& params);
    void SignalDialEvent();
    bool WaitDialEvent(DWORD timeoutMs);
    // The hang-up itself, also the dial's own reset between attempts.
    void ResetConnection();
    // Whether the dial must stop trying: a hang-up arrived during it. Clears HangUpRequested.
    bool TakeHangUpRequest();
    // Whether a hang-up was asked from outside since the dial began (the dial's own resets aside).
    bool HangUpAskedDuringDial() const;
    bool IsLinkBusy();
    std::uint64_t NowMs() const;

    CDialer& m_Dialer;
    DialerProfileSettings m_Settings;
    CRight m_AccessRights;

    // State, under the profile's lock.
    std::string m_StatusText;
    // Monotonic milliseconds (CurrentClock().MonotonicMs()).
    std::uint64_t m_IdleDeadline = 0;
    bool m_IdleTimerRunning = false;
    DWORD m_State = kOffLine;
    bool m_Dialled = false;
    bool m_HungUp = false;
    bool m_ConnectionFound = false;
    bool m_Dialling = false;
    // A Dial runs, between its attempts too (Dialling is cleared for each attempt's on-line test).
    bool m_DialRunning = false;
    bool m_HangUpRequested = false;
    // A hang-up asked from outside during the dial; HangUpRequested is cleared by every attempt,
    // this one only when the dial ends.
    bool m_HangUpDuringDial = false;
    std::string m_Address;
    bool m_HasAddress = false;
    HRASCONN m_Connection = 0;
    RASCONNSTATUS m_ConnectionStatus;
    bool m_TrafficEntryFound = false;
    CMibIpAddrEntry m_TrafficEntry;
    DWORD m_LastInOctets = 0;
    DWORD m_LastOutOctets = 0;

    // The dial event (manual reset) and the end of a dial, for a gate that waits on it.
    std::mutex m_EventMutex;
    std::condition_variable m_EventChanged;
    bool m_DialEventSet = false;
    std::uint64_t m_DialsEnded = 0;
};

}  // namespace kelvane
