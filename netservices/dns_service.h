#pragma once
// CDNSService: the gateway's DNS service (type 9, UDP port 53) for the local network's address
// queries. Each datagram becomes one CDNSSession, admitted to its client's machine, checked against
// the service's access right and answered from the name cache, the gateway's own names, the engine's
// lease table or an asynchronous look-up (see dns_session.h).
//
// Registry form: the service's values, then "AllowAutodial" (DWORD, default 1). Archive form: the
// service's form, then AllowAutodial as one 32-bit value, last. Throws CArchiveException.
//
// Binding: a new service has BindingOption 1 with no address, which validation turns into bindings
// on the local network's interfaces. Only address interfaces are acceptable (no dial-up connection,
// not the loop-back interface), and the automatic binding takes private addresses only, never one
// facing the Internet: a resolver there would answer anyone. A stored configuration binds as it says.
//
// Messages of the service thread: WM_SOCKET_READ (WM_USER+3, wParam the socket) is OnRead; the
// look-up completion WM_USER+9 (wParam the handle, the error in the high 16 bits of lParam) is
// OnAsyncGetHostByName.
//
// Sessions: every session enters the service's table under a key of its own before it is admitted,
// so that an end from another thread (the time-out check, administration, the engine's stop) never
// frees it under the service thread; the table deletes it on the service thread once it has ended. A
// pending look-up leads to its session through LookupSessions.
//
// Threads: OnRead, OnAsyncGetHostByName, the keys and LookupSessions belong to the service thread;
// the settings are written by the engine thread (load, administration) and read when a query is
// processed.

#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/udp_service.h"
#include "foundation/settings_table.h"
#include "netservices/dns_request_callback_wnd.h"

namespace kelvane {

class CDNSSession;

struct DNSServiceSettings {
    // A query that needs an outside look-up passes the dial-on-demand gate first.
    DWORD m_AllowAutodial = 1;
};

std::span<const SettingRow<DNSServiceSettings>> DNSServiceSettingRows();

class CDNSService : public CUDPService, public DNSServiceSettings {
    KELVANE_DECLARE_DYNCREATE(CDNSService)

  public:
    static constexpr DWORD kTypeId = 9;
    static constexpr DWORD kDefaultPort = 53;

    CDNSService();
    // Ends the thread before the callback window and the look-up index go.
    ~CDNSService() override;

    bool IsSingleInstance() override { return true; }
    bool GetServiceFlag() override { return false; }
    bool IsUserService() override { return false; }
    // Address interfaces only.
    bool IsInterfaceAcceptable(const CInterface& iface) override;
    void Serialize(CArchive& ar) override;
    void Save(const std::string& keyPath) override;
    void Load(const std::string& keyPath) override;
    // Make and destroy the callback window on the service thread.
    void OnThreadStart() override;
    void OnThreadExit() override;

    virtual void OnRead(WPARAM wParam, LPARAM lParam);
    virtual void OnAsyncGetHostByName(WPARAM wParam, LPARAM lParam);

    CDNSRequestCallbackWnd& CallbackWindow() { return m_CallbackWindow; }

  protected:
    bool IsAutoBindCandidate(const CInterface& iface) override;
    void DeleteEndedSession(DWORD key) override;

  private:
    // One query from `listenSocket`, from its receipt to its reply or its pending look-up.
    void ServeQuery(X1Socket& listenSocket);
    // A key no session of the table holds.
    DWORD NextSessionKey();
    // Ends the look-up's session with its reply.
    void CompleteLookup(CDNSSession& session, int error);

    CDNSRequestCallbackWnd m_CallbackWindow;
    DWORD m_LastKey = 0;
    // Look-up handle to the key of its session; service thread only.
    std::unordered_map<DWORD, DWORD> m_LookupSessions;
};

}  // namespace kelvane
