#pragma once
// EngineContext: what the service and session framework asks of the engine, in one small interface
// so that the engine object implements or holds it and tests put a double in its place.
//
// The framework reaches the context through TheEngineContext(). Until the engine installs its own,
// the DefaultEngineContext answers: debug logging off, an interface table holding only the loop-back
// interface, no dial-up connection (the dial gate passes at once), no reachable peer, no NAT
// controller, no service of its own, and resolves only dotted addresses. It owns an account database,
// the engine's rights (with their built-in defaults: Access granted to everyone), an event hub and a
// DHCP lease table of its own.
//
// The context is also the RightsEngine of the rights check: the account database and the default
// rights.
//
// Threads: every operation may be called from any thread; implementations guard what they share.
// SetEngineContext is meant for the engine thread at start and for tests, while no other thread of
// the framework runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/consumer_options.h"
#include "engine/dhcp_lease.h"
#include "engine/dhcp_lease_table.h"
#include "engine/engine_events.h"
#include "engine/interface.h"
#include "platform/append_file.h"
#include "platform/win_types.h"
#include "policy/engine_rights.h"
#include "policy/group_member_database.h"
#include "policy/rights_session.h"

namespace kelvane {

class CArchive;
class CLocationArray;
class CLockableStringMap;
class CMachineMap;
class CService;
class CServiceManager;
class CSession;
class CTCPService;
class DialingSession;

// What an administration session that logged on over the enciphered link writes on its machine.
struct MachineLogOn {
    std::string userName;
    // Taken only when the machine has none yet.
    std::string clientLoginName;
    std::string netBIOSName;
};

// "DownstreamSOCKSConnectTimeout" when "Settings" does not say.
inline constexpr DWORD kDefaultDownstreamSOCKSConnectTimeout = 30000;

// What a configuration save did.
enum class ConfigurationSave { kSaved, kSkipped, kFailed };

class EngineContext : public RightsEngine {
  public:
    virtual ~EngineContext();

    // The consumer option that sends every service's and session's lines to "Debug.log".
    virtual bool IsDebugLogEnabled() const = 0;
    // The open "Debug.log", or null.
    virtual std::shared_ptr<AppendFile> DebugLogFile() const = 0;

    // Copies of the engine's interface table, in its key order. The table is built once at start.
    virtual std::vector<CInterface> GetInterfaceTable() const = 0;
    // The current address of the dial-up connection of phonebook entry `entry`; false when the
    // connection is not up.
    virtual bool GetConnectionAddress(const std::string& entry, std::string& address) const = 0;
    // The dial-up manager's answer (TheDialUpManager().IsEntryOnline).
    bool IsDialUpEntryOnline(const std::string& entry) override;
    // Whether `toAddress` (host order) answers a connection from the local address `fromAddress`
    // on `port` within `waitMs`.
    virtual bool ProbeReachable(const std::string& fromAddress, DWORD toAddress, DWORD waitMs, WORD port) = 0;
    // The engine's NAT controller, which the service manager does not hold; null when none.
    virtual CService* GetNatController() = 0;

    // The subscriber list and the event helpers.
    virtual CEngineEvents& Events() = 0;

    // ---- The engine's DHCP lease table (engine/dhcp_lease_table.h); the default holds its own ----
    virtual void AddLease(const LeaseRef& lease) = 0;
    // Also deletes the lease's registry key.
    virtual void DeleteLease(const std::string& address) = 0;
    virtual LeaseRef FindLeaseByAddress(const std::string& address) = 0;
    // The addresses of the leases of scope `scopeID`.
    virtual std::vector<std::string> LeaseAddressesOfScope(DWORD scopeID) = 0;
    // For the DHCP server: the client's lease by its name or hardware address (empty keys are not
    // looked up), the lease under a new name, a change of its fields (DHCPLeaseTable::ChangeLease)
    // and a copy of its fields as they stand.
    virtual LeaseRef FindLeaseByKeys(const std::string& name, const std::string& macAddress) = 0;
    virtual void RenameLease(const LeaseRef& lease, const std::string& newName) = 0;
    virtual void ChangeLease(const LeaseRef& lease, const std::function<void(CDHCPLease&)>& change) = 0;
    virtual CDHCPLease LeaseSnapshot(const CDHCPLease& lease) = 0;

    // ---- Host resolution, the dial gate and the gateway's own addresses and services ----
    // Addresses are IPv4 in host order; kNoAddress stands for none.
    static constexpr DWORD kNoAddress = 0xFFFFFFFF;
    // The address of `host` (a name or a dotted text); kNoAddress when none answers. Blocks in the
    // look-up; never throws.
    virtual DWORD ResolveHost(const std::string& host) = 0;
    // The address of `host` for a connect that is about to be made: as the sockets resolve it (the
    // name cache first, even while a look-up would be refused). Throws X1SocketException with the
    // look-up's failure text when none answers.
    virtual DWORD ResolveHostOrThrow(const std::string& host) = 0;
    // Whether `address` answers an ICMP echo; false when echoes cannot be sent.
    virtual bool Ping(DWORD address) = 0;
    // The dial-on-demand gate before `session` connects outward. Throws X1SocketException when the
    // connection cannot be dialled.
    virtual void CheckDialOnDemand(DialingSession& session) = 0;
    // Whether `name` is the gateway itself (its computer name, a loop-back address, an address of one
    // of its interfaces other than dial-up connections).
    virtual bool IsOwnAddress(const std::string& name) = 0;
    // IsOwnAddress for a resolved address; false for kNoAddress.
    virtual bool IsOwnHostAddress(DWORD address) = 0;
    // The stream service of the gateway listening at `address` and `port` when the address is one of
    // the gateway's own; null otherwise.
    virtual CService* FindOwnServiceAt(DWORD address, DWORD port) = 0;
    // The port of the first service of type `serviceType` in the service manager's order; false,
    // with `port` untouched, when there is none.
    virtual bool FindServicePortByType(DWORD serviceType, DWORD& port) = 0;
    // Runs `use` with the service named `name`, under the service manager's lock, so that the
    // service stays while `use` reads it; false, without running it, when there is none. The default
    // knows no service.
    virtual bool WithServiceNamed(const std::string& name, const std::function<void(CService&)>& use);
    // As WithServiceNamed, for the stream service that FindOwnServiceAt finds at `address`:`port`.
    virtual bool WithOwnServiceAt(DWORD address, DWORD port, const std::function<void(CTCPService&)>& use);
    // Puts `successor` (not started yet) in the place of `session`, which hands its connection over:
    // under the machine table's lock, `successor` takes the session's Id and its entry in its
    // machine, and `session` counts as ended, so that a later Terminate of it does nothing (and never
    // reaches the successor under the same Id). The session's end work is then its owner's
    // (OnTerminate); its counters are not added to the user. False, with nothing changed, when the
    // session has ended already. The default, without a machine table, does the same on the
    // session's own machine.
    virtual bool HandOverSession(CSession& session, CSession& successor);
    // The local address to use towards `host`:`port` among the interfaces whose kind is in
    // `kindMask` (CInterface kinds); false when none fits. Blocks. The default knows the loop-back
    // network only.
    virtual bool ChooseInterface(const std::string& host, WORD port, std::string& localAddress,
                                 DWORD kindMask);
    // Logs the machine of `session` on as `name` for the redirector client (see
    // CKelvaneEngine::AuthenticateUser); the default accepts nobody.
    virtual bool AuthenticateUser(CSession& session, const std::string& name, const std::string& secret,
                                  const std::string& challenge, bool useChallenge);

    // ---- For the DNS service; the defaults know no name and hold no lease ----
    // The gateway's computer name as the engine read it at start; empty while unknown.
    virtual std::string GetComputerName();
    // A copy of the fields of the lease that the engine's lease table finds for `name` and
    // `macAddress` (CKelvaneEngine::FindLeaseByKeys; empty keys are not looked up); false when none.
    virtual bool FindLease(const std::string& name, const std::string& macAddress, CDHCPLease& lease);

    // ---- For the administration sessions; the defaults know no machine and stop nothing ----
    // Admits `session` to the machine of its client address in the session's thread; false when it
    // was not admitted (then it has been ended).
    virtual bool AdmitSession(CSession& session);
    // On the machine of `address`: the user, the names it lacks, LogonLevel 2 (event 72).
    virtual void LogOnMachine(const std::string& address, const MachineLogOn& logOn);
    // Sets the LogonLevel of the machine of `address` (event 72).
    virtual void SetMachineLogonLevel(const std::string& address, DWORD level);
    // Whether the machine table holds any client machine (the dial-up idle test of a link without
    // counters); the default holds none.
    virtual bool HasClientMachines();
    // Removes and deletes the machine of `address`, ending its sessions.
    virtual void RemoveMachine(const std::string& address);
    // Ends session `sessionId` of the machine of `address` with `code`; nothing when either is unknown.
    virtual void EndMachineSession(const std::string& address, DWORD sessionId, DWORD code);
    // Writes the system information's archive form. Throws CArchiveException.
    virtual void WriteSystemInfo(CArchive& ar);
    // Write the archive form of the machine of `address`, of its session `sessionId`, of the service
    // named `name`; false, with nothing written, when it does not exist. Throw CArchiveException.
    virtual bool WriteMachine(const std::string& address, CArchive& ar);
    virtual bool WriteSession(const std::string& address, DWORD sessionId, CArchive& ar);
    virtual bool WriteService(const std::string& name, CArchive& ar);
    // The engine's right of that RightType (Access ... Scheduler); null for a type no right has.
    virtual CRight* GetEngineRight(DWORD rightType) = 0;
    // Asks the process to stop by its own stop path (as the stop control does); returns at once.
    virtual void RequestStop();

    // "DownstreamSOCKSConnectTimeout": how long an upstream SOCKS 4 server may take to answer a
    // connect request, in milliseconds.
    virtual DWORD GetDownstreamSOCKSConnectTimeout();

    // ---- For the administration requests; the defaults hold nothing and save nothing ----
    // The setting "AutoSaveChanges": every change is written to the registry at once.
    virtual bool IsAutoSaveEnabled();
    // Writes the whole configuration as one: saved, skipped (the engine is stopping, or another save
    // is under way and runs once more for this one) or failed (nothing of it was kept, and the
    // administrators have event 90).
    virtual ConfigurationSave SaveConfiguration();
    // Reads the whole configuration again, replacing what it held. Throws what the load throws.
    virtual void ReloadConfiguration();
    // The engine's owners, each guarding itself; null when there is none.
    virtual CServiceManager* GetServiceManager();
    virtual CLocationArray* GetLocations();
    virtual CLockableStringMap* GetAssumptions();
    virtual CMachineMap* GetMachines();
    // Writes the interface table of the system information (a CLockableMap). Throws CArchiveException.
    virtual void WriteInterfaceTable(CArchive& ar);
    // Deletes "DHCP\Assumptions" and writes the map anew.
    virtual void SaveAssumptions();
    // Remove the account as CKelvaneEngine::DeleteUser and DeleteGroup do.
    virtual void DeleteUser(const std::string& name);
    virtual void DeleteGroup(const std::string& name);
    // For a service the caller has taken out of the service manager: ends its sessions, shuts it
    // down and keeps it until the engine stops, since a session still ending may look at its rights.
    virtual void RetireService(std::unique_ptr<CService> service);
    // The engine's consumer options; the default answers the construction values and keeps none.
    virtual ConsumerOptions GetConsumerOptions() const;
    virtual void SetConsumerOptions(const ConsumerOptions& options);
    // Closes "Debug.log" and opens it again when the consumer options' EnableDebugLogging is set
    // (which it clears when the file cannot be opened).
    virtual void OpenDebugLog();
};

class DefaultEngineContext : public EngineContext {
  public:
    DefaultEngineContext();
    ~DefaultEngineContext() override;

    bool IsDebugLogEnabled() const override;
    std::shared_ptr<AppendFile> DebugLogFile() const override;
    std::vector<CInterface> GetInterfaceTable() const override;
    bool GetConnectionAddress(const std::string& entry, std::string& address) const override;
    bool ProbeReachable(const std::string& fromAddress, DWORD toAddress, DWORD waitMs, WORD port) override;
    CService* GetNatController() override;
    CGroupMemberDatabase& GetAccountDatabase() override;
    CRight* GetDefaultRight(DWORD rightType) override;
    CRight* GetEngineRight(DWORD rightType) override;
    CEngineEvents& Events() override;
    void AddLease(const LeaseRef& lease) override;
    void DeleteLease(const std::string& address) override;
    LeaseRef FindLeaseByAddress(const std::string& address) override;
    std::vector<std::string> LeaseAddressesOfScope(DWORD scopeID) override;
    LeaseRef FindLeaseByKeys(const std::string& name, const std::string& macAddress) override;
    void RenameLease(const LeaseRef& lease, const std::string& newName) override;
    void ChangeLease(const LeaseRef& lease, const std::function<void(CDHCPLease&)>& change) override;
    CDHCPLease LeaseSnapshot(const CDHCPLease& lease) override;
    DWORD ResolveHost(const std::string& host) override;
    DWORD ResolveHostOrThrow(const std::string& host) override;
    bool Ping(DWORD address) override;
    void CheckDialOnDemand(DialingSession& session) override;
    bool IsOwnAddress(const std::string& name) override;
    bool IsOwnHostAddress(DWORD address) override;
    CService* FindOwnServiceAt(DWORD address, DWORD port) override;
    bool FindServicePortByType(DWORD serviceType, DWORD& port) override;

  private:
    CGroupMemberDatabase m_Accounts;
    CEngineRights m_Rights;
    CEngineEvents m_Events;
    DHCPLeaseTable m_Leases;
};

// The context in use.
EngineContext& TheEngineContext();
// Installs `context` (not owned; it must outlive its use), or with nullptr the default again.
void SetEngineContext(EngineContext* context);

}  // namespace kelvane
