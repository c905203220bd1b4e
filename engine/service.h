#pragma once
// CService: the base of every service the engine hosts. It carries what all services have in
// common (name, description, port, enabled flag, session time-out, non-proxy settings, log file and
// options, three rights, where it listens and how its sessions pick their outgoing interface), opens
// and closes the listening sockets, writes the service log, keeps its registry form under
// "Services\<Name>" and travels to the administration client in its archive form.
//
// Concrete services set their type, default port, name and description in their constructor; their
// Save, Load and Serialize call this class's first and then add their own values. The plain settings
// are the ServiceSettings base and its row table (engine/service_settings.*); a service to come keeps
// its own in the same way: one struct, one table.
//
// Names: a service's Name becomes a registry key and part of a file name, so names from outside are
// checked with IsValidServiceName (not empty, no "\", "/" or control character, not "." or "..").
//
// Threads: Start, Stop, Restart, AutoBind, ValidateBindings, Save and Load run in whichever thread
// asks; the Bindings map and the Interfaces list each have their own lock, taken around every walk
// and change. A stream service's listening sockets report to the engine thread through the accept
// callback; a datagram service's sockets report to the service's own thread. Log lines from any
// thread go through the log writer's queue. Lock order: the service manager, then the Bindings lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/binding.h"
#include "engine/interface.h"
#include "engine/service_settings.h"
#include "foundation/locale_thread.h"
#include "foundation/lockable_list.h"
#include "foundation/lockable_map.h"
#include "foundation/object.h"
#include "foundation/x1_socket.h"
#include "platform/append_file.h"
#include "policy/right.h"

namespace kelvane {

// The registry key of the services, below the product root.
inline constexpr const char* kServicesKey = "Services";

class CService : public CLocaleThread, public CObject, public ServiceSettings {
    KELVANE_DECLARE_DYNAMIC(CService)

  public:
    enum State : DWORD { kStopped = 0, kStarted = 1, kStartedWithFailures = 2 };
    enum BindingOptionValue : DWORD { kBindAll = 0, kBindSpecific = 1, kBindPerInterface = 2 };
    enum InterfaceMethodValue : DWORD {
        kInterfaceAny = 0,
        kInterfaceSpecified = 1,
        kInterfaceRoundRobin = 2
    };

    CService();
    ~CService() override;

    // Whether `name` may name a service: not empty, at most 255 bytes, no "\", "/" or control
    // character, not "." or "..".
    static bool IsValidServiceName(std::string_view name);

    // Archive form (see the .cpp for the order). Loading reads State and drops it. Throws
    // CArchiveException.
    void Serialize(CArchive& ar) override;

    // 0 here; 1 (stream) for TCP services, 2 (datagram) for datagram services.
    virtual DWORD GetSocketType() { return 0; }
    virtual bool IsSingleInstance() { return false; }
    // Every interface but a dial-up connection.
    virtual bool IsInterfaceAcceptable(const CInterface& iface);
    virtual void ValidateBindings();
    virtual void AutoBind();
    virtual void StartUp() {}
    virtual void ShutDown() {}
    // Opens the listening sockets when Enabled; socket failures are logged, never thrown.
    virtual void Start();
    // Closes them.
    virtual void Stop();
    virtual void Restart();
    virtual const std::string& GetName() const { return m_Name; }
    // Refuses (false, Name unchanged) a name that IsValidServiceName refuses.
    virtual bool SetName(const std::string& name);
    virtual const std::string& GetDescription() const { return m_Description; }
    virtual void SetDescription(const std::string& description) { m_Description = description; }
    virtual bool GetServiceFlag() { return true; }
    virtual bool IsMappingService() { return false; }
    virtual bool IsUserService() { return true; }
    // Registry form below `keyPath` ("Services\<Name>").
    virtual void Save(const std::string& keyPath);
    virtual void Load(const std::string& keyPath);
    virtual void UpgradeOldSettings(const std::string& keyPath);

    // Enters `binding` under its interface's name, replacing the binding of that name.
    void AddBinding(std::unique_ptr<CBinding> binding);
    void RemoveBinding(const std::string& interfaceName);
    void RemoveAllBindings();
    void AddInterface(std::unique_ptr<CInterface> iface);
    // The outgoing interface for a new session; an unknown InterfaceMethod leaves `out` untouched.
    void GetOutgoingInterface(CInterface& out);
    bool IsListeningOn(const std::string& address, DWORD port);
    // The listening socket with this handle, or null.
    X1Socket* FindListenSocket(SOCKET handle);
    // (Re)opens the service log "<LogFileDirectory>/<Name>.<ddMmmyy>.log".
    void OpenLogFile();
    // One line in the service log: levels 1, 64, 128 and 512; others write nothing.
    void Log(DWORD level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The key of this service's registry form, "Services\<Name>".
    std::string RegistryKey() const;
    std::shared_ptr<AppendFile> GetLogFile() const;
    DWORD GetState() const { return m_State; }

  protected:
    // For concrete constructors: type, default port, and the name that the description starts
    // equal to; NonProxyRequestPort starts at the port.
    void InitService(DWORD typeId, DWORD port, const std::string& name);
    // Opens `socket` on `address` (with SO_REUSEADDR when `reuse`), bound to PortNumber, reporting
    // to the accept callback (stream) or to this thread (datagram). Throws X1SocketException.
    void CreateListenSocket(X1Socket& socket, const std::string& address, bool reuse);
    // Whether a datagram service's sockets on an address are bound to the device of that address
    // (X1Socket::BindToInterface), to hear its broadcasts and answer from it; false here.
    virtual bool BindsToInterfaceDevice() { return false; }
    // The accept callback of a stream service's listening sockets; TCP services supply theirs.
    virtual X1SocketCallback AcceptCallback() { return nullptr; }
    // Sets the fixed type and text of the three rights.
    void FixRights();
    // Whether AutoBind binds to `iface`: an acceptable interface that does not face the Internet,
    // and whose address is private unless it is an adapter's.
    virtual bool IsAutoBindCandidate(const CInterface& iface);

  private:
    // Opens the ListenSocket on `address`; false when it failed (logged).
    bool StartListenSocket(const std::string& address);
    // Opens every binding not listening; false when one failed.
    bool StartBindings();
    void SaveBindings(const std::string& keyPath);
    void LoadBindings(const std::string& keyPath);
    void WriteLogLine(DWORD level, const std::string& message);

  public:
    X1Socket m_ListenSocket;
    CBindingMap m_Bindings;
    CInterfaceList m_Interfaces;
    CInterface m_SpecifiedInterface{CInterface::kAddress, "0.0.0.0"};
    DWORD m_TypeId = 0;
    std::atomic<DWORD> m_State{kStopped};
    CRight m_AccessRights{kRightAccess};
    CRight m_StartStopRights{kRightStartStop};
    CRight m_EditRights{kRightEdit};

  private:
    mutable std::mutex m_LogFileMutex;
    std::shared_ptr<AppendFile> m_LogFile;
};

}  // namespace kelvane
