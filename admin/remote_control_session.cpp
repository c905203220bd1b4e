/*
 * Carries an administration connection from its handshake to its end on the session's own thread.
 * StartOnThread admits the client and runs the log-in checks before the first OnRead; each read
 * event then takes one request, answers it and flushes what was queued meanwhile. Other threads
 * hand their messages to a counted queue, which keeps them from landing inside another frame.
 * Payloads are built and parsed in memory archives, so a request that does not parse costs only
 * that request, while a request frame cut short ends the session.
 */
#include "admin/remote_control_session.h"

#include <mutex>

#include "admin/admin_texts.h"
#include "admin/rcp_frame_link.h"
#include "engine/engine_context.h"
#include "foundation/address_helpers.h"
#include "foundation/archive.h"
#include "foundation/secure_channel.h"
#include "foundation/x1_socket_exception.h"
#include "platform/process.h"
#include "policy/right.h"
#include "policy/user.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNAMIC(CRemoteControlSession, CTCPSession, 1)

namespace texts = admin_texts;

namespace {

constexpr BYTE kAdministrationClient = 2;
constexpr DWORD kDeniedPauseMs = 200;
constexpr DWORD kLoopbackNetwork = 127;

bool IsLoopbackAddress(const std::string& address) {
    return StringToHostAddress(address) >> 24 == kLoopbackNetwork;
}

}  // namespace

CRemoteControlSession::CRemoteControlSession(SOCKET accepted) : CTCPSession(accepted) {
    m_Kind = kSessionKindRemoteControl;
    SetDescription(texts::kLoginDescription);
    OnThreadMessage(WM_REMOTE_CONTROL_FLUSH, [this](WPARAM, LPARAM) { FlushMessageQueue(); });
    OnThreadMessage(WM_TIMER, [this](WPARAM, LPARAM) { OnTimer(); });
}

CRemoteControlSession::~CRemoteControlSession() = default;

// ---- Start and log-in ----

bool CRemoteControlSession::InitInstance() {
    return StartGuarded(texts::kInitSocketFailure, texts::kInitUnknownFailure);
}

void CRemoteControlSession::StartOnThread() {
    // Set before the admission, so that a message queued by another thread once the session is
    // known has a thread to wake.
    m_Outgoing.queue.SetTarget(ThreadId(), WM_REMOTE_CONTROL_FLUSH);
    m_ClientSocket.Attach(m_AcceptedHandle);
    m_AcceptedHandle = INVALID_SOCKET;
    m_ClientSocket.SetSecureChannel(kAdministrationClient, false, false, "", "");
    m_ClientSocket.ServerHandshake();
    const CSecureChannel& link = *m_ClientSocket.GetSecureChannel();
    m_Link = LinkState{link.GetUser(), link.GetClientUser(), link.GetClientComputer()};
    m_Phase = Phase::kLogIn;

    SetClient(m_ClientSocket.GetPeerAddress(), m_ClientSocket.GetPeerPort());
    m_LocalAddress = m_ClientSocket.GetLocalAddress();
    EngineContext& engine = TheEngineContext();
    // Taken before AdmitSession, because the choice below between a changed and an added session
    // rests on whether an id was there beforehand.
    const bool hadId = m_Id != 0;
    if (!engine.AdmitSession(*this)) {
        return;  // ended by the admission; its WM_QUIT ends the thread
    }
    engine.LogOnMachine(m_ClientAddress,
                        MachineLogOn{m_Link.userName, m_Link.clientUser, m_Link.clientComputer});
    m_UserName = m_Link.userName;
    SetLogonLevel(2);
    m_ClientLoginName = m_Link.clientUser;
    if (hadId) {
        engine.Events().NotifySessionChanged(*this);
    } else {
        engine.Events().NotifySessionAdded(*this);
    }
    LogUser(kAuditCreated, "%s", "");
    LogService(kServiceLogCreated, "%s", "");
    // Read events are asked for only after the handshake has done its own reads. Initialize then
    // runs in this same call on this same thread, so OnRead cannot take a request until the log-in
    // checks are over.
    m_ClientSocket.SetEventMask(FD_READ | FD_CLOSE);
    m_ClientSocket.AsyncSelect();
    Initialize();
}

void CRemoteControlSession::Initialize() {
    if (m_Rights == nullptr || !m_Rights->IsAllowed(*this, RightsCheckStage::WithRequest)) {
        DenyLogIn();
        return;
    }
    bool found = false;
    bool emptyPassword = false;
    bool mustChange = false;
    {
        // What is needed of the account is copied out under the lock; the pointer is not used
        // after it is released, and nothing is sent or logged while it is held.
        CGroupMemberDatabase& accounts = TheEngineContext().GetAccountDatabase();
        std::lock_guard lock(accounts);
        if (const CUser* user = accounts.FindAs<CUser>(m_UserName); user != nullptr) {
            found = true;
            emptyPassword = user->m_Password.empty();
            mustChange = user->m_UserMustChangePassword != 0;
        }
    }
    if (!found) {
        LogService(kServiceLogRefused, "%s", texts::kNoSuchUserLine);
        Terminate(kEndAccessTimeOver);
        return;
    }
    // An account without a password proves nothing over the link. Only the first log-on of an
    // account that must change its password is let in, and only from this machine itself.
    if (emptyPassword && !(mustChange && IsLoopbackAddress(m_ClientAddress))) {
        DenyLogIn();
        return;
    }
    // The password phase starts here at once, but the logged-in state is set only when
    // ProcessOutgoingMessage takes the queued notification.
    if (mustChange) {
        m_Phase = Phase::kPasswordChange;
        QueueMessage(kRequestChangePassword, "", "", "");
    } else {
        QueueMessage(kNotifyLoggedIn, "", "", "");
    }
    LogUser(kAuditLoggedIn, "%s", "");
    // Sent before the first request is read, so LoggedIn holds when it is judged.
    FlushMessageQueue();
}

void CRemoteControlSession::DenyLogIn() {
    QueueMessage(kNotifyAdministrator, texts::kAccessDeniedCaption, texts::kAccessDeniedText, "");
    FlushMessageQueue();
    Sleep(kDeniedPauseMs);
    LogService(kServiceLogRefused, texts::kAccessDeniedLine, m_UserName.c_str());
    Terminate(kEndAccessTimeOver);
}

// ---- Socket events and the end ----

void CRemoteControlSession::OnRead(WPARAM wParam, LPARAM) {
    // Drops an event of another socket, and one that was still waiting when the session ended.
    if (wParam != m_ClientSocket.GetSocket() || IsTerminated()) {
        return;
    }
    try {
        ResetIdleTimer();
        // Nothing waiting: an event whose data an earlier read took. Anything else starts a frame,
        // read whole with the frame's own waits, since the read event returns only after a read.
        if (m_ClientSocket.BytesAvailable() == 0) {
            return;
        }
        ReadRequest();
        // Messages queued while the request ran go out now, after its replies; a later wake-up for
        // them finds them gone.
        FlushMessageQueue();
    } catch (const X1SocketException& failure) {
        // Socket failures met while handling a request arrive here through ReadRequest, which
        // rethrows them; a failure to receive the request frame itself is already dealt with
        // there.
        LogService(kServiceLogError, texts::kReadSocketFailure, failure.GetText().c_str());
        Terminate(kEndRefused);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kReadUnknownFailure);
        Terminate(kEndRefused);
    }
}

void CRemoteControlSession::ReadRequest() {
    CKVRCPMessage request;
    try {
        ReceiveObject(request);
    } catch (const RcpParseFailure&) {
        // A whole frame that is no message: the stream is still in step.
        LogService(kServiceLogError, "%s", texts::kInternalErrorLine);
        SendReply(kReplyFailed, texts::kInternalServerError);
        return;
    } catch (const X1SocketException& failure) {
        // The length or the payload did not come whole: nothing after it can be trusted to start a
        // frame, so the client is told and the session ends.
        LogService(kServiceLogError, texts::kReadSocketFailure, failure.GetText().c_str());
        // The reply is only an attempt, since the socket may be the thing that failed. A second
        // failure is swallowed so that Terminate below still runs.
        try {
            SendReply(kReplyFailed, texts::kInternalServerError);
        } catch (const X1SocketException&) {
        }
        Terminate(kEndRefused);
        return;
    }
    try {
        HandleRequest(request);
    } catch (const X1SocketException&) {
        // No reply can be relied on over a failed socket, so this goes to OnRead, which ends the
        // session. Any other failure costs just the request: one that was accepted and then failed
        // is answered 1, then 4, and the session goes on.
        throw;
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kInternalErrorLine);
        SendReply(kReplyFailed, texts::kInternalServerError);
    }
}

void CRemoteControlSession::HandleRequest(const CKVRCPMessage& request) {
    // Described before the request changes anything, so the refusal and the success below log from
    // the same text.
    const std::string text = DescribeRequest(request);
    if (!IsRequestAllowed(request)) {
        SendReply(kReplyRefused);
        LogUser(kAuditRefused, "%s", text.c_str());
        LogService(kServiceLogRefused, "%s", text.c_str());
        return;
    }
    SendReply(kReplyAccepted);
    // Asked once, before the work. SendWritten sends nothing once the session is ending, so a
    // request that ends this session must have its final reply sent first; for the others it
    // follows the work and so reports its completion.
    const bool endsThisSession = EndsThisSession(request);
    if (endsThisSession) {
        SendReply(kReplyDone);
    }
    ProcessIncomingMessage(request);
    if (!endsThisSession) {
        SendReply(kReplyDone);
    }
    LogUser(kAuditMessage, "%s", text.c_str());
    LogService(kServiceLogRequested, "%s", text.c_str());
    CompleteRequest(request);
    if (!IsTerminated()) {
        TheEngineContext().Events().NotifySessionChanged(*this);
    }
}

void CRemoteControlSession::OnClose(WPARAM wParam, LPARAM) {
    if (wParam != m_ClientSocket.GetSocket()) {
        return;
    }
    EngineContext& engine = TheEngineContext();
    engine.Events().RemoveEventSink(this);
    // Must be asked before Terminate below. The machine's level drops to 1 only when the client's
    // closing is what ends the session, not when it had already been ended.
    if (!IsTerminated()) {
        engine.SetMachineLogonLevel(m_ClientAddress, 1);
    }
    Terminate(kEndNormal);
}

void CRemoteControlSession::OnTerminate(DWORD code) {
    // First, so that no broadcast reaches the session once its socket is closed.
    TheEngineContext().Events().RemoveEventSink(this);
    m_Phase = Phase::kEnded;
    CTCPSession::OnTerminate(code);
}

void CRemoteControlSession::OnExit() {
    TheEngineContext().Events().RemoveEventSink(this);
    if (!m_Link.userName.empty()) {  // a handshake that failed logged nobody in
        LogUser(kAuditLoggedOut, "%s", "");
    }
}

// ---- The queue ----

void CRemoteControlSession::QueueMessage(WORD code, const std::string& s1, const std::string& s2,
                                         const std::string& s3) {
    // The slot is reserved before the test, so threads queueing together cannot pass the limit.
    // With 9999 counted, fetch_add returns 9999 and the message becomes the 10000th; the next
    // caller gets 10000, gives its slot back and is refused.
    if (m_Outgoing.queued.fetch_add(1) >= kMaxQueuedMessages) {
        m_Outgoing.queued.fetch_sub(1);
        // A client that stopped reading: its connection is shut down, and the session's thread, blocked
        // in a send or not, then fails and ends the session.
        if (!m_Outgoing.overflowed.exchange(true)) {
            // The exchange lets only the first refused message through to here, however many
            // threads overflow at once. A failed shut-down is swallowed, as the caller may be a
            // broadcast that has other sessions to serve.
            try {
                m_ClientSocket.ShutDown(SOCKET_SHUT_BOTH);
            } catch (const X1SocketException&) {
            }
        }
        return;
    }
    // The count was raised before this Post, so the flush that lowers it cannot come first and
    // wrap the unsigned count below zero.
    m_Outgoing.queue.Post(std::make_shared<CKVRCPMessage>(code, s1, s2, s3));
}

bool CRemoteControlSession::GetMachineAddress(std::string& address) const {
    if (GetMachine() == nullptr) {
        return false;
    }
    address = m_ClientAddress;
    return true;
}

bool CRemoteControlSession::KeepAlive() {
    // Until the session's thread pops it, this item counts towards kMaxQueuedMessages like any
    // other, so a thread stuck in a send can reach the limit through keep-alives too.
    QueueMessage(kNotifyKeepAlive, "", "", "");
    return true;
}

void CRemoteControlSession::FlushMessageQueue() {
    try {
        while (std::shared_ptr<CQueueItem> item = m_Outgoing.queue.Pop()) {
            m_Outgoing.queued.fetch_sub(1);
            // The queue hands out plain CQueueItem pointers, so the type must be checked before
            // the static_cast; an item of another type is discarded.
            if (item->m_nType == kQueueItemRemoteControlMessage) {
                ProcessOutgoingMessage(static_cast<const CKVRCPMessage&>(*item));
            }
        }
    } catch (...) {
        // The rest waits for the next wake-up.
    }
}

void CRemoteControlSession::OnTimer() {
    // Picks up what an earlier flush left behind when an exception cut it short.
    FlushMessageQueue();
}

// ---- Frames ----

bool CRemoteControlSession::SendWritten(const std::function<bool(CArchive&)>& write) {
    // False has one meaning: `write` found nothing to write. An ended session and a failure that
    // is merely logged also return true, so true does not prove that a frame went out.
    if (IsTerminated()) {
        return true;
    }
    try {
        // The payload is finished in memory before any of it is sent, so a failure in `write`
        // leaves no partial frame on the stream.
        CArchive ar;
        if (!write(ar)) {
            return false;
        }
        SendPayload(ar.GetBuffer());
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, "%s", texts::kSendSocketFailure);
        // Thrown from inside a handler, this leaves the method; the catch-all below does not see
        // it.
        throw X1SocketException(failure.GetCode(), failure.GetText().c_str());
    } catch (const CArchiveException&) {
        LogService(kServiceLogError, "%s", texts::kSendFrameworkFailure);
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kSendUnknownFailure);
    }
    return true;
}

void CRemoteControlSession::SendPayload(const std::vector<BYTE>& payload) {
    SendFrame(m_ClientSocket, payload);
}

void CRemoteControlSession::SendObject(const CObject& object) {
    SendWritten([&](CArchive& ar) {
        // Serialize is not const in the framework's model; storing does not change the object.
        const_cast<CObject&>(object).Serialize(ar);
        return true;
    });
}

void CRemoteControlSession::SendMessage(const CKVRCPMessage& message) {
    SendObject(message);
}

void CRemoteControlSession::SendReply(WORD code, const std::string& text1, const std::string& text2,
                                      const std::string& text3) {
    SendMessage(CKVRCPMessage(code, text1, text2, text3));
}

void CRemoteControlSession::SendUnknownObject(const CObject& object) {
    if (IsTerminated()) {
        return;
    }
    try {
        CArchive ar;
        ar.WriteObject(&object);
        SendPayload(ar.GetBuffer());
    } catch (...) {
    }
}

void CRemoteControlSession::ReceiveObject(CObject& object) {
    // A fresh object of the same class makes the trial run the same Serialize as the real load
    // further down.
    std::unique_ptr<CObject> scratch = object.GetRuntimeClass().CreateObject();
    if (scratch == nullptr) {
        throw RcpParseFailure();
    }
    const std::vector<BYTE> payload = ReceiveParsed(*scratch);
    CArchive ar(payload);
    object.Serialize(ar);
}

std::vector<BYTE> CRemoteControlSession::ReceiveParsed(CObject& scratch) {
    // Kept outside the try: the catch-all would turn a socket failure into RcpParseFailure, and
    // ReadRequest would then carry on with a stream that is out of step.
    std::vector<BYTE> payload = ReceiveFrame(m_ClientSocket);
    try {
        CArchive trial(payload);
        scratch.Serialize(trial);
        // Serialize may return normally with the failure merely recorded in the archive. Throwing
        // it here lets the handlers below turn it into RcpParseFailure.
        if (trial.HasFailed()) {
            throw *trial.GetFailure();
        }
        // The object must use up the payload: if it reads 36 bytes of a 40-byte frame, the 4 left
        // over reject the whole frame.
        if (trial.BytesLeft() != 0) {
            throw CArchiveException(CArchiveException::Cause::BadFormat, "bytes after the object");
        }
    } catch (const CArchiveException&) {
        LogService(kServiceLogError, "%s", texts::kReceiveObjectFrameworkFailure);
        throw RcpParseFailure();
    } catch (...) {
        LogService(kServiceLogError, "%s", texts::kReceiveObjectUnknownFailure);
        throw RcpParseFailure();
    }
    return payload;
}

std::unique_ptr<CObject> CRemoteControlSession::ReceiveUnknownObject(const CRuntimeClass& expectedBase) {
    // A frame that does not come whole leaves the stream out of step: that failure goes to the caller.
    const std::vector<BYTE> payload = ReceiveFrame(m_ClientSocket);
    try {
        CArchive ar(payload);
        return ar.ReadObject(expectedBase);
    } catch (const CArchiveException&) {
        LogService(kServiceLogDebug, "%s", texts::kReceiveUnknownFrameworkFailure);
    } catch (...) {
        LogService(kServiceLogDebug, "%s", texts::kReceiveUnknownUnknownFailure);
    }
    // The frame has been consumed whole, so after null the next read still starts at a frame
    // boundary.
    return nullptr;
}

// ---- Outgoing messages ----

void CRemoteControlSession::ProcessOutgoingMessage(const CKVRCPMessage& message) {
    EngineContext& engine = TheEngineContext();
    // The notifications that travel with the object they concern; when the object has gone, the
    // notification goes too.
    auto sendWith = [&](auto writeObject) {
        // The client gets two frames, the message and then its object. The object is written aside
        // first, so that when it has gone neither frame is sent.
        CArchive object;
        if (!writeObject(object)) {
            return;
        }
        SendMessage(message);
        SendWritten([&](CArchive& ar) {
            // Copies the bytes already taken instead of writing the object again, which could have
            // changed or gone since the message was sent.
            ar.WriteBytes(object.GetBuffer().data(), object.GetBuffer().size());
            return true;
        });
    };
    try {
        switch (message.m_Code) {
            case kNotifyKeepAlive:
                return;
            case kNotifyLoggedIn:
                // Both fields change when the session's thread takes the message from the queue,
                // not when Initialize queues it, and before the client can see it.
                m_LoggedIn = 1;
                m_Phase = Phase::kLoggedIn;
                SendMessage(message);
                return;
            case kNotifyServiceState:
                sendWith([&](CArchive& ar) { return engine.WriteService(message.m_String1, ar); });
                return;
            case kNotifyMachineAdded:
            case kNotifyMachineChanged:
                sendWith([&](CArchive& ar) { return engine.WriteMachine(message.m_String1, ar); });
                return;
            case kNotifySessionAdded:
            case kNotifySessionChanged: {
                DWORD id = 0;
                // The id travels as decimal text, such as "17"; text that does not parse drops the
                // notification.
                if (!ParseSessionId(message.m_String2, id)) {
                    return;
                }
                sendWith([&](CArchive& ar) { return engine.WriteSession(message.m_String1, id, ar); });
                return;
            }
            default:
                if (!SendPassedOn(message)) {
                    SendMessage(message);
                }
                return;
        }
    } catch (...) {
        // Socket failures rethrown by SendWritten end here. Messages still queued are then popped
        // by the flush loop but no longer sent, as the session is ending.
        LogService(kServiceLogError, "%s", texts::kOutgoingFailure);
        Terminate(kEndRefused);
    }
}

}  // namespace kelvane
