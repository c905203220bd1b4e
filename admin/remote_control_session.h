#pragma once
// CRemoteControlSession: one administration client (session kind 1). Its thread authenticates the
// client over the enciphered link, checks the log-in, then reads requests one frame at a time,
// checks each against the right that guards it, answers with reply codes (1 accepted, 2 refused,
// 3 done, 4 failed), carries it out and describes it in the logs and the activity list.
//
// Phases: Handshake -> LogIn (the checks of Initialize) -> PasswordChange (only request 120 is
// served, until it succeeds) -> LoggedIn (after code 5 has been sent) -> Ended.
//
// The way in from other threads is QueueMessage (the engine's event broadcasts call it through
// EventSubscriber): it appends to the session's queue and wakes the thread with WM_USER+7; frames are
// written and read only by the session's own thread. A queue that passes kMaxQueuedMessages (a client
// that stopped reading) shuts the connection down, which ends the session.
//
// Rights are judged for the user who logged on over this link, kept in the session.
//
// Threads: everything but QueueMessage, GetMachineAddress and KeepAlive runs on the session's thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/kvrcp_message.h"
#include "engine/engine_events.h"
#include "engine/tcp_session.h"
#include "foundation/thread_message_queue.h"

namespace kelvane {

class CArchive;
class CFilterComponent;

// Wakes the session's thread to send what has been queued.
inline constexpr UINT WM_REMOTE_CONTROL_FLUSH = WM_USER + 7;

class CRemoteControlSession : public CTCPSession, public EventSubscriber {
    KELVANE_DECLARE_DYNAMIC(CRemoteControlSession)

  public:
    static constexpr std::size_t kMaxQueuedMessages = 10000;

    enum class Phase { kHandshake, kLogIn, kPasswordChange, kLoggedIn, kEnded };

    explicit CRemoteControlSession(SOCKET accepted = INVALID_SOCKET);
    ~CRemoteControlSession() override;

    bool InitInstance() override;
    // A remote-control session can always ask for a log-on over the enciphered link.
    DWORD GetMaxCredentialLevel() override { return 2; }
    // Queues code 6, which is never sent; keeps the session alive.
    bool KeepAlive() override;
    // The log-in checks; sends 5 or 120, or 90 before the session ends.
    void Initialize() override;
    void OnExit() override;
    void OnRead(WPARAM wParam, LPARAM lParam) override;
    void OnClose(WPARAM wParam, LPARAM lParam) override;
    // Unsubscribes before the base's end work.
    void OnTerminate(DWORD code) override;

    // EventSubscriber; any thread.
    void QueueMessage(WORD code, const std::string& s1, const std::string& s2,
                      const std::string& s3) override;
    bool GetMachineAddress(std::string& address) const override;

    // Sends every queued message (WM_USER+7 and WM_TIMER). An exception ends the flush.
    void FlushMessageQueue();
    void OnTimer();

    // The frames (admin/rcp_frame_link.h). SendObject does nothing once the session is ending; a socket
    // failure is logged and thrown again, other failures are logged and swallowed.
    void SendObject(const CObject& object);
    void SendMessage(const CKVRCPMessage& message);
    void SendReply(WORD code, const std::string& text1 = "", const std::string& text2 = "",
                   const std::string& text3 = "");
    // Writes the object with its class tag; every failure is swallowed.
    void SendUnknownObject(const CObject& object);
    // Reads one frame into `object`. The object changes only when the whole payload parses (it is
    // first read into a scratch object of its class); otherwise RcpParseFailure is thrown. Frame
    // failures throw X1SocketException (the stream is then out of step).
    void ReceiveObject(CObject& object);
    // Reads one frame and creates the object its class tag names, of `expectedBase` or a class
    // derived from it; null when the payload does not parse. A frame that does not come whole throws
    // X1SocketException, as the stream is then out of step.
    std::unique_ptr<CObject> ReceiveUnknownObject(const CRuntimeClass& expectedBase);

    // Requests (remote_control_requests.cpp).
    bool IsRequestAllowed(const CKVRCPMessage& request);
    std::string DescribeRequest(const CKVRCPMessage& request) const;
    void ProcessIncomingMessage(const CKVRCPMessage& request);
    void CompleteRequest(const CKVRCPMessage& request);
    void ProcessOutgoingMessage(const CKVRCPMessage& message);

    Phase GetPhase() const { return m_Phase; }
    bool IsLoggedIn() const { return m_LoggedIn.load() != 0; }

  private:
    // What the link's handshake told of the client.
    struct LinkState {
        std::string userName;
        std::string clientUser;
        std::string clientComputer;
    };
    // The queue of outgoing messages and how many it holds.
    struct OutgoingState {
        CThreadMessageQueue queue;
        std::atomic<std::size_t> queued{0};
        std::atomic<bool> overflowed{false};
    };

    // The start on the session's thread: the link's handshake, then the admission as the link's user.
    void StartOnThread() override;
    // Refuses the log-in as a denied right: 90, the log line, the end with code 5.
    void DenyLogIn();
    // Reads and handles one request frame.
    void ReadRequest();
    void HandleRequest(const CKVRCPMessage& request);
    // Whether the request ends this very session (73 on its own address, 76 on its own id).
    bool EndsThisSession(const CKVRCPMessage& request) const;
    // The session's own user's right of `rightType` grants.
    bool EngineRightGrants(DWORD rightType);
    bool IsPasswordChangeAllowed(const CKVRCPMessage& request);
    void ChangePassword(const CKVRCPMessage& request);
    void SendSystemInfo();

    // ---- The catalogue's requests (remote_control_catalogue.cpp, remote_control_service_requests.cpp).
    // Every object from the client is read whole into a scratch object first; only then is the live
    // object loaded from the same bytes, under its owner's lock.
    // The next frame, read whole into `scratch`; RcpParseFailure when it does not parse to its end.
    std::vector<BYTE> ReceiveParsed(CObject& scratch);
    // The configuration, accounts, rights, locations and assumptions; false for another code.
    bool ProcessConfigurationRequest(const CKVRCPMessage& request);
    void UploadAccounts();
    void AddAccount(const CKVRCPMessage& request, CFilterComponent& scratch);
    void ModifyAccount(const CKVRCPMessage& request, CFilterComponent& scratch);
    // Reopens the audit file of the user `name`, when there is one.
    void OpenAuditLogOf(const std::string& name);
    void SendEngineRights();
    void UploadEngineRights();
    void SendAssumptions();
    void UploadAssumptions();
    // The history table's settings (160, 161); false for another code.
    bool ProcessHistoryRequest(const CKVRCPMessage& request);
    void UpdateHistorySettings();
    // The web cache; false for another code.
    bool ProcessCacheRequest(const CKVRCPMessage& request);
    void UpdateCache();
    // The scheduler (remote_control_scheduler_requests.cpp); false for another code.
    bool ProcessSchedulerRequest(const CKVRCPMessage& request);
    void UpdateScheduler();
    // The dial-up manager and the consumer options; false for another code.
    bool ProcessDialUpRequest(const CKVRCPMessage& request);
    void UploadDialer();
    // Posts the dial ("1") or hang-up ("0") of the profile m_String1; any other text does nothing.
    void DialOrHangUp(const CKVRCPMessage& request);
    // Reads the options, saves them when AutoSave, reopens "Debug.log" and switches the DHCP and DNS
    // services by them.
    void UpdateConsumerOptions();
    // The services; false for another code.
    bool ProcessServiceRequest(const CKVRCPMessage& request);
    void SendServices();
    void UploadServices();
    void AddService(const CKVRCPMessage& request);
    void DeleteService(const CKVRCPMessage& request);
    void ModifyService(const CKVRCPMessage& request);
    void StartOrStopService(const CKVRCPMessage& request);
    // After request 35: the description by the outcome, and event 35.
    void CompleteStartOrStop(const CKVRCPMessage& request);
    // Whether the service named `name` exists (and, for `deletable`, is not single-instance) and
    // `rightType` of it (its own StartStop or Edit right; another type: the engine's) grants.
    bool ServiceRightGrants(const std::string& name, DWORD rightType, bool deletable);
    // Queues 71 for every machine and 74 for each of its sessions (request 70).
    void QueueActivity();
    // The passed-on requests' objects: false when the code carries none of its own.
    bool SendPassedOn(const CKVRCPMessage& message);
    // The frame of the object written by `write`; false when `write` found nothing to write.
    bool SendWritten(const std::function<bool(CArchive&)>& write);
    void SendPayload(const std::vector<BYTE>& payload);
    // A session id as a request or an event gives it: decimal digits only.
    static bool ParseSessionId(const std::string& text, DWORD& id);

    // Atomic: OnTerminate may run on the thread of whoever ends the session.
    std::atomic<Phase> m_Phase{Phase::kHandshake};
    std::atomic<DWORD> m_LoggedIn{0};
    LinkState m_Link;
    OutgoingState m_Outgoing;
    // The name of the service the last request 34 changed (renamed or not); session thread only.
    std::string m_ModifiedServiceName;
};

// A whole frame whose payload did not parse into the object it was read for.
class RcpParseFailure : public std::exception {
  public:
    const char* what() const noexcept override { return "remote-control payload did not parse"; }
};

// A request that could not be carried out (a refused name, a save that did not happen): reply 4.
class RcpRequestFailure : public std::exception {
  public:
    const char* what() const noexcept override { return "remote-control request failed"; }
};

}  // namespace kelvane
