/*
 * Turns datagrams on the listening sockets into sessions and brings late look-up results back to
 * them. A readable socket leads through OnRead to ServeQuery, which replies at once or files the
 * look-up's handle; a finished look-up leads through OnAsyncGetHostByName to CompleteLookup, which
 * replies then. Between the two only the session's key is kept, so a session that has ended
 * meanwhile is found missing, not reached through a stale pointer.
 */
#include "netservices/dns_service.h"

#include <array>

#include "engine/engine_context.h"
#include "foundation/address_helpers.h"
#include "foundation/x1_socket_exception.h"
#include "netservices/dns_session.h"
#include "netservices/netservices_texts.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CDNSService, CUDPService, 1)

namespace texts = netservices_texts;

namespace {

using S = DNSServiceSettings;

// Archive and registry both work from this table, so a row added here changes both stored forms.
const std::array kDNSRows{
    DwordSetting<S>(texts::kAllowAutodialValue, &S::m_AllowAutodial, 1, 0),
};

}  // namespace

std::span<const SettingRow<DNSServiceSettings>> DNSServiceSettingRows() {
    return kDNSRows;
}

CDNSService::CDNSService() {
    InitService(kTypeId, kDefaultPort, texts::kDNSServiceName);
    // No address: validation binds the service to the local network's interfaces.
    m_BindingOption = kBindSpecific;
    m_SpecificBinding.clear();
    OnThreadMessage(WM_SOCKET_READ, [this](WPARAM wParam, LPARAM lParam) { OnRead(wParam, lParam); });
    OnThreadMessage(CDNSRequestCallbackWnd::WM_LOOKUP_DONE,
                    [this](WPARAM wParam, LPARAM lParam) { OnAsyncGetHostByName(wParam, lParam); });
}

CDNSService::~CDNSService() {
    // ShutDown runs while this class's members and overrides still exist. An exception leaving a
    // destructor would end the process, so none gets out.
    try {
        ShutDown();
    } catch (...) {
    }
}

bool CDNSService::IsInterfaceAcceptable(const CInterface& iface) {
    return iface.m_InterfaceType == CInterface::kAddress;
}

bool CDNSService::IsAutoBindCandidate(const CInterface& iface) {
    return CUDPService::IsAutoBindCandidate(iface) &&
           IsPrivateAddress(StringToHostAddress(iface.m_InterfaceName));
}

void CDNSService::Serialize(CArchive& ar) {
    // The base's part goes first in both directions, because an archive is read back in the order
    // it was written.
    CUDPService::Serialize(ar);
    SerializeSettings<DNSServiceSettings>(ar, *this, DNSServiceSettingRows());
}

void CDNSService::Save(const std::string& keyPath) {
    CUDPService::Save(keyPath);
    SaveSettings<DNSServiceSettings>(keyPath.c_str(), *this, DNSServiceSettingRows());
}

void CDNSService::Load(const std::string& keyPath) {
    CUDPService::Load(keyPath);
    LoadSettings<DNSServiceSettings>(keyPath.c_str(), *this, DNSServiceSettingRows());
}

void CDNSService::OnThreadStart() {
    // Create takes the id of the thread it runs on, so this call cannot move to the constructor.
    m_CallbackWindow.Create(texts::kDNSCallbackWindowTitle);
}

void CDNSService::OnThreadExit() {
    m_CallbackWindow.Destroy();
}

void CDNSService::OnRead(WPARAM wParam, LPARAM) {
    try {
        if (X1Socket* listenSocket = FindListenSocket(static_cast<SOCKET>(wParam))) {
            ServeQuery(*listenSocket);
        }
    } catch (const X1SocketException&) {
        // A socket failure costs the one query; the service goes on.
    } catch (...) {
        Log(kLogError, "%s", texts::kDNSOnReadUnknownFailure);
    }
}

void CDNSService::ServeQuery(X1Socket& listenSocket) {
    // The reference stays good after the move into the table: the pointer changes hands, the
    // object stays where it is.
    auto made = std::make_unique<CDNSSession>(this, listenSocket.GetSocket());
    CDNSSession& session = *made;
    session.SetRightsFromService(*this);
    session.SetLogTargetFromService(*this);
    session.SetTimeout(m_TimeOutSessions != 0, m_SessionTimeout);
    if (!session.ReceiveQuery(listenSocket)) {
        return;  // nothing was waiting: nobody knew the session
    }
    // The key is chosen before the session enters the table, so the search for a free key cannot
    // meet the session itself.
    session.m_Key = NextSessionKey();
    AddSession(std::move(made));
    // From here the table owns the session: every end deletes it on this thread.
    try {
        if (!TheEngineContext().AdmitSession(session)) {
            session.Terminate(kEndRefused);  // nothing when the admission has ended it
            return;
        }
        session.LogUser(kAuditCreated, "%s", "");
        session.LogService(kServiceLogCreated, "%s", "");
        if (!session.CheckAccess(false)) {
            return;  // ended by the refusal
        }
        session.SetAllowAutodial(m_AllowAutodial);
        if (session.ProcessQuery()) {
            // The completion comes as a message to this same thread, so it cannot be handled
            // before the handle is filed here, however fast the look-up ends.
            m_LookupSessions[session.GetLookupHandle()] = session.GetKey();
            return;
        }
        try {
            session.SendReply();
        } catch (const X1SocketException&) {
            // The client is gone; the session still ends normally.
        }
        session.Terminate(kEndNormal);
    } catch (...) {
        // The session is in the table by now and would linger there if it were not ended; the
        // exception then goes on to OnRead.
        session.Terminate(kEndRefused);
        throw;
    }
}

DWORD CDNSService::NextSessionKey() {
    // Zero is never handed out: after 4294967295 the counter wraps to 0, which is passed over for
    // 1, or for 2 if a session still holds 1.
    do {
        ++m_LastKey;
    } while (m_LastKey == 0 || FindSession(m_LastKey) != nullptr);
    return m_LastKey;
}

void CDNSService::OnAsyncGetHostByName(WPARAM wParam, LPARAM lParam) {
    const auto handle = static_cast<DWORD>(wParam);
    // An lParam of 0x2AF90000 gives 0x2AF9, which is 11001. The cast to DWORD comes before the
    // shift so that no sign bits are drawn in.
    const int error = static_cast<int>((static_cast<DWORD>(lParam) >> 16) & 0xFFFF);
    CDNSSession* session = nullptr;
    if (const auto found = m_LookupSessions.find(handle); found != m_LookupSessions.end()) {
        session = dynamic_cast<CDNSSession*>(FindSession(found->second));
        m_LookupSessions.erase(found);
    }
    // OnTerminate sets the session's handle to 0, so the comparison also catches a session that is
    // being ended on another thread.
    if (session == nullptr || session->IsTerminated() || session->GetLookupHandle() != handle) {
        // Its session has ended: the result is dropped.
        m_CallbackWindow.CancelLookup(handle);
        return;
    }
    CompleteLookup(*session, error);
}

void CDNSService::CompleteLookup(CDNSSession& session, int error) {
    // Both catches end the session here, since no later message would come to finish it.
    try {
        session.CompleteLookup(error);
        session.SendReply();
        session.Terminate(kEndNormal);
    } catch (const X1SocketException& failure) {
        Log(kLogError, texts::kDNSLookupSocketFailure, failure.GetText().c_str());
        session.Terminate(kEndRefused);
    } catch (...) {
        Log(kLogError, "%s", texts::kDNSLookupUnknownFailure);
        session.Terminate(kEndRefused);
    }
}

void CDNSService::DeleteEndedSession(DWORD key) {
    // Entries go before the session does; a leftover one could lead to another session once its
    // key is given out again.
    std::erase_if(m_LookupSessions, [key](const auto& entry) { return entry.second == key; });
    CUDPService::DeleteEndedSession(key);
}

}  // namespace kelvane
