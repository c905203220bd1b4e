/*
 * Dials, watches and hangs up the connection of one phonebook entry, and keeps that entry's
 * settings, status and access rights. Dial runs a series of attempts, each waiting for the event
 * that notifications or a hang-up set, and then lets IsOnline judge the result. CheckIdle compares
 * traffic counters between passes and hangs up after a quiet period. The flags, handle and
 * counters are guarded by the profile's own lock, which methods take again while holding it, so it
 * must be recursive. The dial event and the count of ended dials have a separate mutex.
 */
#include "netservices/dialer_profile.h"

#include <chrono>
#include <thread>

#include "engine/engine_context.h"
#include "foundation/address_helpers.h"
#include "foundation/archive.h"
#include "foundation/format.h"
#include "foundation/mib_table.h"
#include "foundation/settings_table.h"
#include "foundation/snmp_extension_agent.h"
#include "foundation/stored_password.h"
#include "foundation/string_table.h"
#include "netservices/dialer.h"
#include "netservices/netservices_texts.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CDialerProfile, CFilterComponent, 1)

namespace texts = netservices_texts;

namespace {

using S = DialerProfileSettings;

// The rows before the password and after it: the password has a form of its own in both.
constexpr SettingRow<S> kLeadingRows[] = {
    DwordSetting(texts::kAutoConnectValue, &S::m_AutoConnect, 1, 0),
    DwordSetting(texts::kAutoDisconnectValue, &S::m_AutoDisconnect, 1, 1),
    DwordSetting(texts::kDisconnectAfterValue, &S::m_DisconnectAfter, 180, 2),
    TextSetting(texts::kProfileNameValue, &S::m_ProfileName, "", 3),
    TextSetting(texts::kUsernameValue, &S::m_Username, "", 4),
};
// The numbers that end the rows start again at 0 here, as each table is serialized by a call of
// its own, with the password between them.
constexpr SettingRow<S> kTrailingRows[] = {
    TextSetting(texts::kDomainValue, &S::m_Domain, "", 0),
    DwordSetting(texts::kRetriesValue, &S::m_Retries, 3, 1),
};

constexpr UINT kDescriptionId = 32056;
constexpr UINT kDisabledId = 32057;
constexpr UINT kAccessRightsId = 32087;
constexpr DWORD kStatusTextLimit = 1024;
constexpr DWORD kNotifierTextLimit = 512;
constexpr DWORD kHangUpTextLimit = 256;
constexpr DWORD kHangUpPollMs = 500;
constexpr DWORD kHangUpWaitMs = 3000;
constexpr DWORD kResetPauseMs = 2000;
// One hang-up polls at most 3000 / 500 = 6 times before it gives up waiting, and ResetConnection
// makes up to three rounds.
constexpr int kHangUpAttempts = 3;

// Dial errors after which the layer must be loaded afresh.
constexpr DWORD kOutOfBuffers = 614;
constexpr DWORD kCannotLoadPhonebook = 622;
constexpr DWORD kCorruptPhonebook = 625;

// If the layer has no text for the code, the number itself is shown, as in "Error 692".
std::string ErrorText(DWORD error, DWORD limit) {
    std::string text;
    if (RasGetErrorString(error, &text, limit) != 0) {
        FormatString(text, "Error %u", static_cast<unsigned>(error));
    }
    return text;
}

// The format must hold exactly one text placeholder, since one argument is passed.
std::string Formatted(const char* format, const std::string& argument) {
    std::string text;
    FormatString(text, format, argument.c_str());
    return text;
}

}  // namespace

// The profile's name and the entry it dials start out equal but are separate fields: settings
// loaded later can change the entry while m_Name stays the name used in the log and in status
// events.
CDialerProfile::CDialerProfile(CDialer& dialer, const std::string& name) : m_Dialer(dialer) {
    m_Name = name;
    m_Settings.m_ProfileName = name;
    m_AccessRights.SetDescription(LoadResourceString(kAccessRightsId));
    m_AccessRights.SetIncludeDefaultRights(0);
}

// ---- Forms ----

void CDialerProfile::Serialize(CArchive& ar) {
    std::lock_guard lock(*this);
    CFilterComponent::Serialize(ar);
    SerializeSettings<S>(ar, m_Settings, kLeadingRows);
    if (ar.IsStoring()) {
        // A copy is scrambled, so the password in m_Settings stays usable for dialling. The same
        // function turns the text back on loading.
        std::string scrambled = m_Settings.m_Password;
        ScrambleString(scrambled);
        ar.WriteString(scrambled);
    } else {
        m_Settings.m_Password = ar.ReadString();
        ScrambleString(m_Settings.m_Password);
    }
    SerializeSettings<S>(ar, m_Settings, kTrailingRows);
    // The status text travels in the archive form only; the registry form leaves it out.
    if (ar.IsStoring()) {
        ar.WriteString(m_StatusText);
    } else {
        m_StatusText = ar.ReadString();
    }
    m_AccessRights.Serialize(ar);
}

void CDialerProfile::SaveToRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    CFilterComponent::SaveToRegistry(keyPath);
    SaveSettings<S>(keyPath.c_str(), m_Settings, kLeadingRows);
    std::string stored = m_Settings.m_Password;
    // A password too long for the stored form is not stored at all, never in clear.
    static_cast<void>(EncodeStoredPassword(stored));
    ConfigSetString(keyPath.c_str(), texts::kPasswordValue, stored.c_str());
    SaveSettings<S>(keyPath.c_str(), m_Settings, kTrailingRows);
    m_AccessRights.SaveToRegistry(keyPath + "\\" + texts::kAccessRightsSubkey);
}

void CDialerProfile::LoadFromRegistry(const std::string& keyPath) {
    std::lock_guard lock(*this);
    CFilterComponent::LoadFromRegistry(keyPath);
    LoadSettings<S>(keyPath.c_str(), m_Settings, kLeadingRows);
    std::string password = ConfigGetString(keyPath.c_str(), texts::kPasswordValue, "");
    // The length alone tells the two stored forms apart: a text of exactly 80 characters is
    // decoded, and one of another length goes through ScrambleString. A change to the encoded
    // length must be made here too.
    if (password.size() == 80) {
        DecodeStoredPassword(password);
    } else {
        ScrambleString(password);
    }
    m_Settings.m_Password = std::move(password);
    LoadSettings<S>(keyPath.c_str(), m_Settings, kTrailingRows);
    m_AccessRights.LoadFromRegistry(keyPath + "\\" + texts::kAccessRightsSubkey);
}

std::string CDialerProfile::GetDescription() const {
    std::lock_guard lock(*this);
    const std::string autoConnect =
        m_Settings.m_AutoConnect != 0 ? std::string() : LoadResourceString(kDisabledId);
    std::string text;
    FormatFromResource(text, kDescriptionId,
                       {{"UserName", m_Settings.m_Username},
                        {"Profile", m_Settings.m_ProfileName},
                        {"AutoConnect", autoConnect}});
    // The method is const but also refreshes the stored description; the lock taken above covers
    // that write.
    const_cast<CDialerProfile*>(this)->m_Description = text;
    return text;
}

// Returns a copy, so callers can go on with a consistent set of values after the lock is released.
DialerProfileSettings CDialerProfile::GetSettings() const {
    std::lock_guard lock(*this);
    return m_Settings;
}

void CDialerProfile::SetSettings(const DialerProfileSettings& settings) {
    std::lock_guard lock(*this);
    // A dial under way keeps the credentials and retry count it copied at its start, whereas
    // ResetConnection and the connection look-ups read the new entry name at once.
    m_Settings = settings;
}

std::string CDialerProfile::GetStatusText() const {
    std::lock_guard lock(*this);
    return m_StatusText;
}

DWORD CDialerProfile::GetState() const {
    std::lock_guard lock(*this);
    return m_State;
}

bool CDialerProfile::IsDialled() const {
    std::lock_guard lock(*this);
    return m_Dialled;
}

bool CDialerProfile::IsDialling() const {
    std::lock_guard lock(*this);
    return m_Dialling;
}

bool CDialerProfile::IsIdleTimerRunning() const {
    std::lock_guard lock(*this);
    return m_IdleTimerRunning;
}

// ---- Status ----

void CDialerProfile::SetStatusText(const std::string& text) {
    DWORD state;
    {
        std::lock_guard lock(*this);
        // IsOnline sets the same text at each call, so without this test every status check would
        // log a line and send an event.
        if (text == m_StatusText) {
            return;
        }
        m_StatusText = text;
        state = m_State;
    }
    // This method's own guard has ended by now, but a caller such as IsOnline may still hold the
    // profile's lock during the log and the event.
    m_Dialer.Log(CDialer::kLogDebug, texts::kStatusLine, m_Name.c_str(), text.c_str());
    TheEngineContext().Events().NotifyDialerStatus(m_Name, state, text);
}

// False means only that the layer no longer knows the handle. Any other error returns true and is
// left in `answer` for the caller to judge.
bool CDialerProfile::ReadConnectionStatus(HRASCONN connection, RASCONNSTATUS& status, DWORD& answer) {
    status = RASCONNSTATUS();
    answer = RasGetConnectStatus(connection, &status);
    return answer != RAS_ERROR_INVALID_HANDLE;
}

bool CDialerProfile::IsOnline() {
    std::lock_guard lock(*this);
    // An unfinished dial counts as off line and its handle is left alone. This is why Dial must
    // clear m_Dialling before it asks for the result of an attempt.
    if (m_Dialling) {
        return false;
    }
    RASCONNSTATUS status;
    DWORD answer = RAS_ERROR_INVALID_HANDLE;
    // Without a live handle the connection is looked up by entry name, which also takes over one
    // that was dialled outside this profile.
    if (m_Connection == 0 || !ReadConnectionStatus(m_Connection, status, answer)) {
        RASCONN found;
        if (!m_Dialer.FindConnection(m_Settings.m_ProfileName, found)) {
            m_State = kOffLine;
            m_HasAddress = false;
            SetStatusText(texts::kOffLine);
            return false;
        }
        if (found.hrasconn != m_Connection) {
            m_ConnectionFound = true;
            m_Connection = found.hrasconn;
        }
        // The connection may end between the look-up and this call; the answer is then an invalid
        // handle and EvaluateStatus reports an error instead of a connection.
        ReadConnectionStatus(m_Connection, status, answer);
        // The address is read only when the handle has just been looked up. For a handle that was
        // still valid Dial has to fetch it.
        if (answer == 0 && status.rasconnstate == RASCS_Connected && status.dwError == 0) {
            m_HasAddress = m_Dialer.GetProjectedAddress(m_Connection, m_Address);
        }
    }
    return EvaluateStatus(answer, status);
}

// The caller must hold the profile's lock. An error in either the answer or the status gives the
// error state, a sound status that is not connected gives off line, and only RASCS_Connected
// returns true.
bool CDialerProfile::EvaluateStatus(DWORD answer, const RASCONNSTATUS& status) {
    m_ConnectionStatus = status;
    if (answer == 0 && status.dwError == 0) {
        // The status text is not touched here, so the last progress message stays visible.
        if (status.rasconnstate != RASCS_Connected) {
            m_State = kOffLine;
            m_HasAddress = false;
            return false;
        }
        m_State = kConnected;
        SetStatusText(texts::kConnected);
        return true;
    }
    m_State = kError;
    m_HasAddress = false;
    // The error of the query itself comes before the one stored in the status, which is
    // meaningless when the query failed.
    SetStatusText(ErrorText(answer != 0 ? answer : status.dwError, kStatusTextLimit));
    return false;
}

bool CDialerProfile::GetAddress(std::string& address) const {
    std::lock_guard lock(*this);
    address = m_HasAddress ? m_Address : std::string("0.0.0.0");
    return m_HasAddress;
}

// Keeps the stored handle as long as the layer knows it, else replaces it with the one listed for
// the entry, or 0 when there is none. The profile's lock is released for the look-up.
HRASCONN CDialerProfile::RefreshConnectionHandle() {
    std::string entry;
    {
        std::lock_guard lock(*this);
        RASCONNSTATUS status;
        DWORD answer = 0;
        if (m_Connection != 0 && ReadConnectionStatus(m_Connection, status, answer)) {
            return m_Connection;
        }
        entry = m_Settings.m_ProfileName;
    }
    RASCONN found;
    const HRASCONN handle = m_Dialer.FindConnection(entry, found) ? found.hrasconn : 0;
    std::lock_guard lock(*this);
    m_Connection = handle;
    return handle;
}

// ---- Dialling ----

void CDialerProfile::SignalDialEvent() {
    std::lock_guard lock(m_EventMutex);
    // The event stays set until the next asynchronous attempt clears it, so a signal that comes
    // before the wait begins is not lost.
    m_DialEventSet = true;
    m_EventChanged.notify_all();
}

// False means that the time ran out; a successful wait leaves the event set.
bool CDialerProfile::WaitDialEvent(DWORD timeoutMs) {
    std::unique_lock lock(m_EventMutex);
    return m_EventChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_DialEventSet; });
}

void CDialerProfile::Dial(bool waitWhenDialling) {
    bool running;
    std::uint64_t ended;
    {
        // Testing and setting m_DialRunning under these locks lets one caller start the dial. The
        // order is request lock, profile lock, event mutex.
        std::lock_guard requests(m_Dialer.DialerRequestsLock());
        std::lock_guard lock(*this);
        running = m_DialRunning;
        m_DialRunning = true;
        // m_DialRunning spans the whole dial, while m_Dialling drops between attempts so that
        // IsOnline can answer. A second caller must not set m_Dialling again, or the running dial
        // would read its own connection as off line.
        if (!running) {
            m_Dialling = true;
        }
        std::lock_guard events(m_EventMutex);
        // Read while the running flag is still seen under the profile's lock, so the running dial
        // has yet to raise the count. A waiter that read 4 sleeps until it is 5, even if the dial
        // ends before the wait starts.
        ended = m_DialsEnded;
    }
    if (running) {
        if (waitWhenDialling) {
            // The gate waits for the dial under way, not for a lock, and tests again afterwards.
            std::unique_lock events(m_EventMutex);
            m_EventChanged.wait(events, [&] { return m_DialsEnded != ended; });
        }
        return;
    }
    // Every way out of the dial clears Dialling; else the profile answered off line for ever.
    struct DialEnd {
        CDialerProfile& profile;
        ~DialEnd() {
            {
                std::lock_guard lock(profile);
                profile.m_Dialling = false;
                profile.m_DialRunning = false;
                profile.m_HangUpDuringDial = false;
            }
            // The count is raised after the flags are cleared, so a gate woken by it no longer
            // finds m_Dialling set by this dial.
            std::lock_guard events(profile.m_EventMutex);
            ++profile.m_DialsEnded;
            profile.m_EventChanged.notify_all();
        }
    } dialEnd{*this};

    const DialerProfileSettings settings = GetSettings();
    RASDIALPARAMS params;
    params.szEntryName = settings.m_ProfileName;
    // To the dial-up layer an asterisk means the value stored in the phonebook entry; an empty
    // text would mean something else. The domain below is treated the same way when it is not set.
    params.szCallbackNumber = std::string(1, '*');
    params.szUserName = settings.m_Username;
    params.szPassword = settings.m_Password;
    params.szDomain = settings.m_Domain.empty() ? std::string("*") : settings.m_Domain;

    SetStatusText(Formatted(texts::kDialingStatus, settings.m_ProfileName));
    m_Dialer.Log(CDialer::kLogNormal, texts::kDialingLog, settings.m_ProfileName.c_str());
    m_Dialer.Log(CDialer::kLogDebug, texts::kDialingLog, settings.m_ProfileName.c_str());
    // Retries is the total number of attempts, not the number after the first: 3 allows three
    // dials, and 0 allows none.
    for (DWORD attempt = 0; attempt < settings.m_Retries; ++attempt) {
        // Catches a hang-up that came during the reset or the pause after the previous attempt,
        // before another dial starts.
        if (HangUpAskedDuringDial()) {
            break;
        }
        // False means a restart of the dialer has been requested, so the idle set-up below is
        // skipped. A dial that merely failed returns true and goes on to the retry.
        if (!DialAttempt(params)) {
            return;
        }
        // This call also clears m_Dialling, so it has to come before IsOnline, which would
        // otherwise answer false.
        if (TakeHangUpRequest()) {
            break;
        }
        if (IsOnline()) {
            m_Dialer.Log(CDialer::kLogDebug, texts::kDialSucceeded, m_Name.c_str());
            std::string address;
            // IsOnline does not read the address when the dial's own handle is still valid, so it
            // is fetched here, before the lock is taken to store it. CheckIdle needs it to find
            // the traffic counters.
            const bool known = m_Dialer.GetProjectedAddress(RefreshConnectionHandle(), address);
            std::lock_guard lock(*this);
            m_HasAddress = known;
            m_Address = address;
            break;
        }
        m_Dialer.Log(CDialer::kLogDebug, texts::kDialUnsuccessful, m_Name.c_str());
        // Clears what the failed attempt left behind. HangUp would not do here: it sets
        // m_HangUpDuringDial while a dial runs, which would end the retries.
        ResetConnection();
        Sleep(m_Dialer.GetSettings().m_TimeBetweenRetries);
    }
    std::lock_guard lock(*this);
    m_Dialled = true;
    // The widening to 64 bits comes before the multiplication, so large values do not overflow:
    // 180 seconds becomes 180000 ms. As the timer is marked not running, the first quiet pass of
    // CheckIdle sets the deadline afresh.
    m_IdleDeadline = NowMs() + std::uint64_t{settings.m_DisconnectAfter} * 1000;
    m_IdleTimerRunning = false;
    // A new connection comes with an interface of its own; the old row would count nothing.
    m_TrafficEntryFound = false;
}

bool CDialerProfile::HangUpAskedDuringDial() const {
    std::lock_guard lock(*this);
    return m_HangUpDuringDial;
}

// Reports whether a hang-up came during the attempt and marks the attempt as over.
// m_HangUpRequested is used up here, while m_HangUpDuringDial stays set until DialEnd clears it.
bool CDialerProfile::TakeHangUpRequest() {
    std::lock_guard lock(*this);
    m_Dialling = false;
    const bool requested = m_HangUpRequested || m_HangUpDuringDial;
    m_HangUpRequested = false;
    return requested;
}

// Makes one dial and waits for its outcome. True does not mean connected, only that Dial may go on
// to test the line or try again.
bool CDialerProfile::DialAttempt(const RASDIALPARAMS& params) {
    {
        std::lock_guard lock(*this);
        m_Connection = 0;
        m_Dialling = true;
        // ResetConnection sets this flag when it hangs up a failed attempt; left set, it would
        // make the next attempt look cancelled.
        m_HangUpRequested = false;
        m_HasAddress = false;
    }
    const DialerSettings dialer = m_Dialer.GetSettings();
    RASDIALEXTENSIONS extensions;
    extensions.dwfOptions = RASEO_DialerOptions;
    HRASCONN handle = 0;
    DWORD answer = 0;
    bool started = false;
    if (dialer.m_UseSynchronousRasdial == 0) {
        {
            std::lock_guard events(m_EventMutex);
            // Cleared before RasDial: an old signal would end the wait at once, and clearing it
            // after the call could wipe out a notification that had already come.
            m_DialEventSet = false;
        }
        {
            // No notification finds the dial before its handle is entered.
            auto dialing = m_Dialer.LockDialingProfiles();
            // The callback holds the dialer rather than the profile; the dialer finds the profile
            // by the connection handle.
            answer = RasDial(
                &extensions, params,
                [&dialerRef = m_Dialer](HRASCONN connection, RASCONNSTATE state, DWORD error) {
                    dialerRef.RasDialNotifier(connection, state, error);
                },
                &handle);
            started = answer == 0;
            if (started) {
                // The shared pointer keeps the profile alive while notifications can come. It
                // requires that the profile is already owned by a shared_ptr.
                m_Dialer.EnterDialingProfile(handle, shared_from_this());
            }
        }
        if (started) {
            {
                std::lock_guard lock(*this);
                m_Connection = handle;
            }
            // On a timeout the dial is hung up but still counts as started; Dial then finds the
            // line down and retries.
            if (!WaitDialEvent(dialer.m_RasdialTimeout)) {
                m_Dialer.Log(CDialer::kLogDebug, texts::kDialTimedOut, m_Name.c_str());
                RasHangUp(handle);
            }
            m_Dialer.RemoveDialingProfile(handle);
        }
    } else {
        m_Dialer.Log(CDialer::kLogDebug, texts::kDialingSynchronous, m_Name.c_str());
        // Without a notifier RasDial returns only when the dial is over, so there is no event to
        // wait for and RasdialTimeout does not apply.
        answer = RasDial(&extensions, params, nullptr, &handle);
        started = answer == 0 || answer == RAS_PENDING;
        std::lock_guard lock(*this);
        m_Connection = handle;
    }
    if (started) {
        return true;
    }
    m_Dialer.Log(CDialer::kLogDebug, texts::kDialFailed, m_Name.c_str(), static_cast<unsigned>(answer));
    // A failed RasDial can still hand back a handle, which keeps the port in use until it is hung
    // up. The second hang-up comes after a pause of two seconds.
    if (handle != 0) {
        m_Dialer.Log(CDialer::kLogDebug, texts::kDialFailedWithHandle, m_Name.c_str());
        RasHangUp(handle);
        Sleep(kResetPauseMs);
        RasHangUp(handle);
    }
    const char* restart = answer == kOutOfBuffers          ? texts::kOutOfBuffers
                          : answer == kCorruptPhonebook    ? texts::kCorruptPhonebook
                          : answer == kCannotLoadPhonebook ? texts::kCannotLoadPhonebook
                                                           : nullptr;
    // These three errors need the layer loaded afresh, so another attempt would not help. With
    // other errors `restart` stays null and the retries go on.
    if (restart != nullptr) {
        m_Dialer.Log(CDialer::kLogDebug, restart, m_Name.c_str());
        m_Dialer.RequestRestart();
        return false;
    }
    return true;
}

void CDialerProfile::HangUp() {
    {
        std::lock_guard lock(*this);
        // The flag makes the dial loop stop instead of redialling after the reset below. It is set
        // only while a dial runs, since the end of that dial is what clears it.
        if (m_DialRunning) {
            m_HangUpDuringDial = true;
        }
    }
    ResetConnection();
}

void CDialerProfile::ResetConnection() {
    const std::string entry = GetSettings().m_ProfileName;
    m_Dialer.Log(CDialer::kLogNormal, texts::kResetting, m_Name.c_str(), entry.c_str());
    m_Dialer.Log(CDialer::kLogDebug, texts::kResetting, m_Name.c_str(), entry.c_str());
    SetStatusText(Formatted(texts::kDisconnectingStatus, entry));
    // A successful hang-up does not leave the loop: the next round looks the entry up again and
    // hangs up a connection that is still listed. Once none is found, the remaining rounds pass
    // without waiting.
    for (int attempt = 0; attempt < kHangUpAttempts; ++attempt) {
        const HRASCONN handle = RefreshConnectionHandle();
        if (handle == 0) {
            if (attempt == 0) {
                m_Dialer.Log(CDialer::kLogDebug, texts::kNoConnectionToReset, m_Name.c_str());
            }
            continue;
        }
        {
            std::lock_guard lock(*this);
            // Set before the hang-up, because that call can wake the dialling thread, which must
            // then read the end of the line as a request and not as a failure to retry.
            m_HangUpRequested = true;
        }
        // Without the profile's lock: the layer ends the dial's notifications first.
        const DWORD answer = RasHangUp(handle);
        if (answer != 0) {
            m_Dialer.Log(CDialer::kLogDebug, texts::kHangUpError, static_cast<unsigned>(answer));
            SetStatusText(ErrorText(answer, kHangUpTextLimit));
            continue;
        }
        DWORD waited = 0;
        RASCONNSTATUS status;
        DWORD statusAnswer = 0;
        // RasHangUp can return before the line is released, so the handle counts as gone only when
        // the layer calls it invalid. With steps of 500 ms the wait gives up after 3000 ms.
        while (ReadConnectionStatus(handle, status, statusAnswer)) {
            if (waited >= kHangUpWaitMs) {
                m_Dialer.Log(CDialer::kLogDebug, texts::kResetTimedOut, m_Name.c_str());
                break;
            }
            Sleep(kHangUpPollMs);
            waited += kHangUpPollMs;
        }
    }
    {
        std::lock_guard lock(*this);
        m_State = kOffLine;
        m_HungUp = true;
        m_HasAddress = false;
    }
    SetStatusText(Formatted(texts::kDisconnectedFrom, entry));
    // Wakes an attempt that is still waiting for its dial, which would otherwise sit out the whole
    // RasdialTimeout. It comes last, so the woken thread finds the off-line state already set.
    SignalDialEvent();
}

// Dial sets the flag tested here when its loop ends. Before any such dial, a connection that
// IsOnline merely found is left up.
void CDialerProfile::HangUpIfConnected() {
    if (IsDialled()) {
        HangUp();
    }
}

// ---- Notifications ----

void CDialerProfile::OnDialNotification(HRASCONN connection, RASCONNSTATE state, DWORD error) {
    const std::string entry = GetSettings().m_ProfileName;
    if (error != 0) {
        SetStatusText(ErrorText(error, kNotifierTextLimit));
        SignalDialEvent();
        return;
    }
    const char* fixed = nullptr;
    switch (state) {
        case RASCS_OpenPort:
            fixed = texts::kOpeningPort;
            break;
        case RASCS_PortOpened:
            fixed = texts::kPortOpened;
            break;
        case RASCS_ConnectDevice: {
            RASCONNSTATUS status;
            if (RasGetConnectStatus(connection, &status) != 0) {
                return;
            }
            // Modem, pad and null devices share one text. A device type not listed leaves the
            // status as it was.
            const char* format = status.szDeviceType == "modem" || status.szDeviceType == "pad" ||
                                         status.szDeviceType == "null"
                                     ? texts::kConnectingTo
                                 : status.szDeviceType == "isdn"   ? texts::kConnectingIsdn
                                 : status.szDeviceType == "switch" ? texts::kPostconnecting
                                                                   : nullptr;
            if (format != nullptr) {
                SetStatusText(Formatted(format, status.szDeviceName));
            }
            return;
        }
        case RASCS_DeviceConnected:
            fixed = texts::kDeviceConnected;
            break;
        case RASCS_AllDevicesConnected:
            fixed = texts::kAllDevicesConnected;
            break;
        case RASCS_Authenticate:
            fixed = texts::kVerifying;
            break;
        case RASCS_AuthRetry:
            fixed = texts::kRetryAuthentication;
            break;
        case RASCS_AuthChangePassword:
            fixed = texts::kChangePassword;
            break;
        case RASCS_AuthProject:
            fixed = texts::kRegistering;
            break;
        case RASCS_AuthLinkSpeed:
            fixed = texts::kLinkSpeed;
            break;
        case RASCS_ReAuthenticate:
            fixed = texts::kReauthenticating;
            break;
        case RASCS_Connected:
            SetStatusText(Formatted(texts::kOnLineTo, entry));
            SignalDialEvent();
            return;
        case RASCS_Disconnected:
            SetStatusText(texts::kDisconnected);
            SignalDialEvent();
            return;
        default:
            return;
    }
    SetStatusText(fixed);
}

// ---- Idleness ----

std::uint64_t CDialerProfile::NowMs() const {
    // The monotonic clock keeps idle deadlines right when the system time is changed.
    return CurrentClock().MonotonicMs();
}

// The first call finds the interface row by the connection's address; later calls only refresh
// that row. On false the last counters stay unchanged.
bool CDialerProfile::ReadTraffic() {
    std::lock_guard lock(*this);
    if (!m_TrafficEntryFound) {
        if (!m_HasAddress) {
            return false;
        }
        theSnmpExtensionAgent.Init(false);
        CMibTable table;
        if (!table.FindIpAddrEntry(StringToHostAddress(m_Address), m_TrafficEntry)) {
            return false;
        }
        m_TrafficEntryFound = true;
    } else if (!m_TrafficEntry.Refresh()) {
        return false;
    }
    m_LastInOctets = m_TrafficEntry.ifEntry.ifInOctets;
    m_LastOutOctets = m_TrafficEntry.ifEntry.ifOutOctets;
    return true;
}

bool CDialerProfile::IsLinkBusy() {
    const DialerSettings dialer = m_Dialer.GetSettings();
    DWORD oldIn;
    DWORD oldOut;
    bool hasAddress;
    std::string address;
    {
        std::lock_guard lock(*this);
        // The old counters are copied first because ReadTraffic overwrites them with the new ones.
        oldIn = m_LastInOctets;
        oldOut = m_LastOutOctets;
        hasAddress = m_HasAddress;
        address = m_Address;
    }
    if (hasAddress && ReadTraffic()) {
        std::lock_guard lock(*this);
        // Unsigned subtraction stays right when a 32-bit counter wraps once: from 4294967290 to 10
        // gives 16.
        const DWORD traffic = (m_LastOutOctets - oldOut) + (m_LastInOctets - oldIn);
        // The level is scaled by the timer interval: 60 with an interval of 2 gives 120 octets, in
        // and out together, and exactly 120 still counts as quiet.
        if (traffic > dialer.m_IdleTrafficLevel * dialer.m_TimerInterval) {
            return true;
        }
        // A quiet line is still busy if a TCP connection is open on its address and the setting
        // asks for that test.
        return dialer.m_CheckTCPConnectionsOnIdle != 0 &&
               HasActiveTcpConnection(StringToHostAddress(address));
    }
    // A link without counters is busy while the gateway serves a client machine.
    return TheEngineContext().HasClientMachines();
}

void CDialerProfile::CheckIdle() {
    if (!IsOnline()) {
        return;
    }
    {
        const DialerProfileSettings settings = GetSettings();
        // A profile that the gate may not dial is not hung up for idleness either, since nothing
        // would bring it up again on demand.
        if (settings.m_AutoDisconnect == 0 || settings.m_AutoConnect == 0) {
            return;
        }
    }
    const bool busy = IsLinkBusy();
    bool timedOut = false;
    {
        std::lock_guard lock(*this);
        // A busy pass stops the timer, the first quiet pass sets the deadline, and later quiet
        // passes test it. With 180 seconds and a first quiet pass at 10000 ms the deadline is
        // 190000: a pass at exactly that time does nothing, one at 192000 hangs up.
        if (busy) {
            m_IdleTimerRunning = false;
        } else if (!m_IdleTimerRunning) {
            m_IdleDeadline = NowMs() + std::uint64_t{m_Settings.m_DisconnectAfter} * 1000;
            m_IdleTimerRunning = true;
        } else {
            timedOut = NowMs() > m_IdleDeadline;
        }
    }
    // Done after the lock is released, because the hang-up can sleep for seconds and calls
    // RasHangUp, which must not run under the profile's lock.
    if (timedOut) {
        m_Dialer.Log(CDialer::kLogDebug, texts::kTimingOut, m_Name.c_str());
        HangUpIfConnected();
    }
}

}  // namespace kelvane
