#pragma once
// CSession: the base of every session (one accepted connection, one datagram peer, one DNS query,
// one address translation): its number, kind and creation time, description, client, the user and
// security level taken from its machine, its right, its log target, its time-outs and its outgoing
// interface.
//
// Life: the service builds the session and copies its settings in (CopyNonProxySettings,
// SetRightsFromService, SetLogTargetFromService, SetOutgoingInterfaceFromService, SetTimeout); the
// transport sets the client address and port; the machine table admits it (AttachToMachine gives it
// its Id and user); CheckAccess(true) runs; the protocol works; Terminate ends it exactly once. The
// transport deletes the object.
//
// Threads: Terminate may be called from the session's own thread, the engine thread (time-outs) and
// administration threads at once; exactly one call acts. A socket of the session is closed only by
// the thread that owns it: another thread that ends the session shuts it down (ReleaseSocket), and
// the owner closes it when its close event arrives. LogUser and GetColumn take the account
// database's lock. The byte counters are read from other threads without a lock.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/dialing_session.h"
#include "engine/interface.h"
#include "foundation/date_time.h"
#include "foundation/kv_data_object.h"
#include "foundation/locale_thread.h"
#include "foundation/object.h"
#include "platform/append_file.h"
#include "platform/win_types.h"
#include "policy/rights_session.h"
#include "policy/session_access_state.h"

namespace kelvane {

class CRight;
class CService;
class SessionMachine;
class SessionMachineTable;
class X1Socket;

// Session kinds.
enum SessionKind : DWORD {
    kSessionKindNone = 0,
    kSessionKindRemoteControl = 1,
    kSessionKindDNS = 2,
    kSessionKindRedirector = 3,
    kSessionKindMapping = 4,
    kSessionKindWWW = 5,
    kSessionKindFTP = 6,
    kSessionKindPOP3 = 7,
    kSessionKindMailSend = 8,
    kSessionKindNews = 9,
    kSessionKindTelnet = 10,
    kSessionKindRealAudio = 11,
    kSessionKindVDOLive = 12,
    kSessionKindSOCKS = 14,
    kSessionKindXDMA = 15,
};

// End codes of the framework; protocols add their own.
inline constexpr DWORD kEndNormal = 0;
inline constexpr DWORD kEndRefused = 1;
inline constexpr DWORD kEndIdleTimeout = 2;
inline constexpr DWORD kEndAccessTimeOver = 5;

// User audit levels (bits of a user's audit options).
inline constexpr DWORD kAuditLoggedIn = 1;
inline constexpr DWORD kAuditLoggedOut = 2;
inline constexpr DWORD kAuditMessage = 4;
inline constexpr DWORD kAuditRefused = 8;
inline constexpr DWORD kAuditCreated = 16;
inline constexpr DWORD kAuditRequested = 32;
inline constexpr DWORD kAuditTraffic = 64;
inline constexpr DWORD kAuditTerminated = 256;

// Service log levels of sessions (bits of the service's LogOptions).
inline constexpr DWORD kServiceLogRefused = 2;
inline constexpr DWORD kServiceLogCreated = 4;
inline constexpr DWORD kServiceLogRequested = 8;
inline constexpr DWORD kServiceLogTraffic = 16;
inline constexpr DWORD kServiceLogTerminated = 32;
inline constexpr DWORD kServiceLogError = 128;
inline constexpr DWORD kServiceLogDebug = 512;

class CSession : public CLocaleThread, public CObject, public RightsSession, public DialingSession {
    KELVANE_DECLARE_DYNAMIC(CSession)

  public:
    static constexpr std::size_t kMaxDescriptionLength = 1024;
    static constexpr DWORD kKeepAliveInterval = 5;

    CSession();
    ~CSession() override;

    // Archive form: Id, CreationTime, Kind, Description, ApplicationName. Throws CArchiveException.
    void Serialize(CArchive& ar) override;

    // Resets the idle timer (TCP sessions also start their thread).
    virtual void Start();
    // Ends the session; only the first call acts, whatever thread calls. Never throws.
    virtual void Terminate(DWORD code);
    // The end work: the "Traffic" and "Terminated" lines, then the history record.
    virtual void OnTerminate(DWORD code);
    // The highest level the session could reach by asking its user for credentials; 0: none.
    DWORD GetMaxCredentialLevel() override { return 0; }
    // The periodic check of the engine's tick: keep-alive, idle time-out, access end.
    virtual void CheckTimeouts();
    virtual bool IsTimeoutEnabled() { return m_TimeoutsEnabled != 0; }
    // False skips the rest of this round's check.
    virtual bool KeepAlive() { return true; }
    virtual bool UsesLocalAddress(const std::string& /*address*/) { return false; }
    virtual DWORD GetClientBytesSent() { return 0; }
    virtual DWORD GetClientBytesReceived() { return 0; }
    virtual DWORD GetClientBytes() { return 0; }
    virtual DWORD GetServerBytesSent() { return 0; }
    virtual DWORD GetServerBytesReceived() { return 0; }
    virtual DWORD GetServerBytes() { return 0; }
    virtual DWORD GetTotalBytes() { return 0; }
    virtual void CopyNonProxySettings(const CService& service);
    virtual void SetRights(CRight* right) { m_Rights = right; }
    virtual void SetRightsFromService(CService& service);
    virtual void SetLogTarget(DWORD options, std::shared_ptr<AppendFile> file);
    virtual void SetLogTargetFromService(const CService& service);
    virtual void SetOutgoingInterfaceFromService(CService& service);
    // Tells the client of a refusal in the protocol's own words; the base says nothing.
    virtual void SendAccessDenied() {}
    // The description, cut to its first kMaxDescriptionLength characters.
    virtual std::string GetDescription() const;
    virtual void SetDescription(const std::string& description);
    // A named request variable; the base leaves `value` as it is.
    void GetVariable(const std::string& name, std::string& value) override;
    // One request variable by number, for the request criteria.
    void GetColumn(int variable, CKVDataObject& value) override;
    virtual void Initialize() {}
    virtual void OnExit() {}

    // Joins `machine` (under the machine table's lock): copies its user and client values, takes the
    // next session number when the Id is 0 and enters the session in the machine.
    void AttachToMachine(SessionMachine& machine);
    // The rights check; `starting` true before the request is known. False ends the session with
    // code 1 after the refusal lines.
    bool CheckAccess(bool starting);
    void SetTimeout(bool enabled, DWORD seconds);
    void ResetIdleTimer() override;
    // Set by the dial-on-demand gate (CKelvaneEngine::CheckDialOnDemand) while it works.
    void SetDialling(bool dialling) override { m_Dialling = dialling ? 1 : 0; }
    // Seconds since the session was built.
    DWORD GetAge() const;
    void QueueHistoryRecord();
    // One line in the user's audit file / the service log. The format is the program's own; text
    // from outside goes in as a "%s" argument and has CR, LF and TAB escaped.
    void LogUser(DWORD level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogService(DWORD level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // True once Terminate has been called.
    bool IsTerminated() const { return m_EndClaim.load() != 0; }
    // Marks the session ended with `code` without running Terminate: true for the first caller, false
    // when the session had been ended already. A later Terminate then does nothing. The end work is
    // done by whoever takes the session out of its machine: the claimant, or a machine deleted before
    // the claimant reached it, which then ends the session with the claimant's code.
    bool ClaimTermination(DWORD code) {
        std::uint64_t unclaimed = 0;
        return m_EndClaim.compare_exchange_strong(unclaimed, kEndClaimed | code);
    }
    // The code of the first claim; meaningful once IsTerminated.
    DWORD GetClaimedEndCode() const { return static_cast<DWORD>(m_EndClaim.load()); }
    DWORD GetId() const { return m_Id; }
    DWORD GetKind() const { return m_Kind; }
    DWORD GetCreationTime() const { return m_CreationTime; }
    void SetClient(const std::string& address, DWORD port);
    // The machine the session joined; only for use under its table's lock while the machine still
    // has the session (see session_machine.h), or for a machine without a table.
    SessionMachine* GetMachine() const { return m_Machine; }
    // The address of the machine the session joined; empty before it joined one.
    const std::string& GetMachineAddress() const { return m_MachineAddress; }

    // What the rights check asks of the session.
    RightsEngine& GetRightsEngine() override;
    std::string GetUserName() const override { return m_UserName; }
    DWORD GetLogonLevel() const override { return m_Access.GetLogonLevel(); }
    void SetLogonLevel(DWORD level) override { m_Access.SetLogonLevel(level); }
    std::string GetClientAddress() const override { return m_ClientAddress; }
    void SetAccessEnd(bool set, const CDateTime& end) override { m_Access.SetAccessEnd(set, end); }
    DWORD GetRequiredLevel() const { return m_RequiredLevel; }

    // Ends the use of `socket` from this thread: the thread that owns it (`ownerThread`, or any
    // thread while the socket has no owner running) closes it; another thread shuts it down both
    // ways, so that the owner's close event follows and the owner closes it.
    static void ReleaseSocket(X1Socket& socket, DWORD ownerThread);

  protected:
    // The rights check without its refusal: whether the right grants the session as it stands now.
    // Stores the required level as CheckAccess does.
    bool IsAccessGranted(bool starting);
    // Writes the user's audit line of `level`, its message formatted from `format` and `args` only
    // when the user's audit takes that level.
    void WriteUserLine(DWORD level, const char* format, va_list args);
    // The file a service line of `level` goes to now; none when nobody logs it.
    std::shared_ptr<AppendFile> ServiceLogFile(DWORD level) const;
    // Write one message as the service line of `level`.
    void WriteServiceLine(DWORD level, const std::string& message);
    void WriteServiceLine(const std::shared_ptr<AppendFile>& file, DWORD level, const std::string& message);

  public:
    DWORD m_Id = 0;
    DWORD m_CreationTime = 0;
    std::string m_ClientAddress;
    DWORD m_ClientPort = 0;
    DWORD m_Kind = kSessionKindNone;
    std::string m_UserName;
    SessionMachine* m_Machine = nullptr;
    SessionMachineTable* m_MachineTable = nullptr;
    std::string m_MachineAddress;
    CInterface m_OutgoingInterface{CInterface::kAddress, "0.0.0.0"};
    DWORD m_InterfaceMethod = 0;
    DWORD m_TimeoutsEnabled = 0;
    // Monotonic milliseconds (never wrapping).
    std::atomic<std::uint64_t> m_IdleDeadline{0};
    DWORD m_TimeoutSeconds = 0;
    std::atomic<DWORD> m_CheckCount{1};
    // LogonLevel and the access end, written by the rights check and read by the engine's tick.
    SessionAccessState m_Access;
    DWORD m_RequiredLevel = 0;
    DWORD m_IsNonProxyRequest = 0;
    DWORD m_NonProxyRequestAction = 0;
    std::string m_NonProxyRequestHost;
    DWORD m_NonProxyRequestPort = 0;
    DWORD m_IsDHCPClient = 0;
    std::string m_NetBIOSName;
    std::string m_MACAddress;
    std::string m_ClientLoginName = "N/A";
    std::string m_ApplicationName = "N/A";
    CRight* m_Rights = nullptr;
    DWORD m_LogOptions = 0;
    std::shared_ptr<AppendFile> m_LogFile;
    std::atomic<DWORD> m_Dialling{0};

  private:
    static constexpr std::uint64_t kEndClaimed = std::uint64_t{1} << 32;
    // 0 until claimed; then kEndClaimed with the claimant's end code in the low half.
    std::atomic<std::uint64_t> m_EndClaim{0};
    mutable std::mutex m_DescriptionMutex;
    // Set by the protocol's thread, read by administration threads: through Get/SetDescription.
    std::string m_Description;
};

// Request variables 2 "Server name", 3 "Server port number" and 34 "Server IP address" (dotted, of
// `address` in host order) of a two-ended session into `value`; false for any other variable.
bool GetServerColumn(int variable, const std::string& name, DWORD port, DWORD address, CKVDataObject& value);

}  // namespace kelvane
