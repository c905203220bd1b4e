// Starting and stopping a service's listening sockets, and fitting its bindings to the interface
// table.

#include <vector>

#include "engine/engine_context.h"
#include "engine/engine_texts.h"
#include "engine/kelvane_engine_service.h"
#include "engine/service.h"
#include "foundation/address_helpers.h"
#include "foundation/format.h"
#include "foundation/x1_socket_exception.h"
#include "platform/event_log.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

// A service that cannot listen serves nobody: the event log says so whatever the service's own log
// options are.
void ReportListenFailure(const std::string& service, const std::string& address, DWORD port,
                         const X1SocketException& failure) {
    std::string line;
    FormatString(line, texts::kListenFailedEvent, service.c_str(), address.c_str(),
                 static_cast<unsigned>(port), static_cast<unsigned>(failure.GetCode()),
                 failure.GetText().c_str());
    // The event source is opened for this one line and closed again, so no handle is kept between
    // failures.
    const EventSourceHandle source = RegisterEventSource(kEngineServiceName);
    ReportEvent(source, EVENTLOG_ERROR_TYPE, line);
    DeregisterEventSource(source);
}

}  // namespace

// Opens `socket` afresh for one address and lets X1SocketException pass to the caller, which
// decides what a failure means. Type 1 is a stream service, which gets the accept callback with
// this service as its context; other types get a datagram socket with no callback, tied to the
// service's thread.
void CService::CreateListenSocket(X1Socket& socket, const std::string& address, bool reuse) {
    const bool stream = GetSocketType() == 1;
    socket.Close();
    if (stream) {
        socket.SetCallback(AcceptCallback(), this);
    } else {
        socket.SetCallback(nullptr, nullptr);
        socket.SetOwnerThread(ThreadId());
    }
    socket.Create(stream ? SOCKET_STREAM : SOCKET_DATAGRAM);
    socket.SetEventMask(stream ? FD_ACCEPT : FD_READ);
    socket.AsyncSelect();
    // Address reuse has to be set before the bind, since the bind is where an address conflict is
    // decided.
    if (reuse) {
        socket.SetReuseAddress(true);
    }
    // Binding to a device needs one particular interface, so the wildcard address takes the
    // ordinary bind even when the service asks for devices.
    if (!stream && BindsToInterfaceDevice() && address != "0.0.0.0") {
        socket.BindToInterface(static_cast<WORD>(m_PortNumber), address.c_str());
    } else {
        socket.Bind(static_cast<WORD>(m_PortNumber), address.c_str());
    }
    // Port 0 lets the system choose. The chosen port is stored, so the log lines show it and later
    // bindings in the same walk ask for it too: if the first gets 50123, the second binds to 50123
    // as well. A restart also keeps it.
    if (m_PortNumber == 0) {
        m_PortNumber = socket.GetLocalPort();
    }
    if (stream) {
        // The longest queue there is: a burst of clients (each browser opens several connections)
        // would otherwise wait on the retries of connection requests that a short queue drops.
        socket.Listen(SOCKET_MAX_BACKLOG);
    }
}

// Serves the two options that use one socket, kBindAll and kBindSpecific. Here reuse follows the
// ReuseAddr setting, whereas StartBindings always turns it on. A socket failure is reported and
// turned into false, so Start can record it in the state.
bool CService::StartListenSocket(const std::string& address) {
    const bool all = m_BindingOption == kBindAll;
    try {
        CreateListenSocket(m_ListenSocket, address, m_ReuseAddr != 0);
        if (all) {
            Log(kLogServiceInfo, texts::kStartedOnAll, m_PortNumber);
        } else {
            Log(kLogServiceInfo, texts::kStartedOn, address.c_str(), m_PortNumber);
        }
        return true;
    } catch (const X1SocketException& failure) {
        const auto code = static_cast<unsigned>(failure.GetCode());
        ReportListenFailure(m_Name, address, m_PortNumber, failure);
        if (all) {
            Log(kLogError, texts::kFailedOnAll, m_PortNumber, code);
        } else {
            Log(kLogError, texts::kFailedOn, address.c_str(), m_PortNumber, code);
        }
        return false;
    }
}

// Opens one socket per binding and returns false if at least one of them failed. Each failure is
// caught inside the loop, so one bad address does not keep the remaining bindings from starting.
bool CService::StartBindings() {
    bool allListening = true;
    std::lock_guard lock(m_Bindings);
    try {
        for (auto& [name, element] : m_Bindings.GetElements()) {
            auto& binding = static_cast<CBinding&>(*element);
            // Skipping bindings that already listen lets a repeated call open just the stopped or
            // failed ones. An unavailable interface is passed over without counting as a failure.
            if (binding.m_State == CBinding::kListening || !binding.m_Interface.IsAvailable()) {
                continue;
            }
            const std::string address = binding.m_Interface.GetAddress();
            try {
                CreateListenSocket(binding.m_Socket, address, true);
                Log(kLogServiceInfo, texts::kStartedOn, address.c_str(), m_PortNumber);
                binding.m_State = CBinding::kListening;
            } catch (const X1SocketException& failure) {
                ReportListenFailure(m_Name, address, m_PortNumber, failure);
                Log(kLogError, texts::kFailedOn, address.c_str(), m_PortNumber,
                    static_cast<unsigned>(failure.GetCode()));
                binding.m_State = CBinding::kFailed;
                allListening = false;
            }
        }
    } catch (...) {
        // Anything but a socket failure ends the walk; the bindings opened so far keep listening.
    }
    return allListening;
}

void CService::Start() {
    // A disabled service returns before its state is touched, so after a Restart it remains
    // kStopped.
    if (m_Enabled == 0) {
        return;
    }
    bool succeeded = true;
    switch (m_BindingOption) {
        case kBindAll:
            succeeded = StartListenSocket("0.0.0.0");
            break;
        case kBindSpecific:
            succeeded = StartListenSocket(m_SpecificBinding);
            break;
        case kBindPerInterface:
            succeeded = StartBindings();
            break;
        default:
            break;
    }
    if (succeeded) {
        m_State = kStarted;
        Log(kLogServiceInfo, "%s", texts::kStartedSuccessfully);
    } else {
        // This state also covers the single-socket options, where a failure means that nothing is
        // listening at all.
        m_State = kStartedWithFailures;
        Log(kLogError, "%s", texts::kPartialFailure);
    }
}

// Closes the single socket and the binding sockets whatever the binding option is, so sockets
// opened under an earlier option are closed too. Each close has its own try block, so one failure
// does not leave the rest open.
void CService::Stop() {
    {
        std::lock_guard lock(m_Bindings);
        try {
            m_ListenSocket.Close();
        } catch (const X1SocketException&) {
            // The socket is closed even when the close reports a failure.
        }
        for (auto& [name, element] : m_Bindings.GetElements()) {
            auto& binding = static_cast<CBinding&>(*element);
            try {
                binding.m_Socket.Close();
            } catch (const X1SocketException&) {
            }
            // Needed for the next start: StartBindings skips a binding still marked kListening.
            binding.m_State = CBinding::kStopped;
        }
    }
    m_State = kStopped;
    Log(kLogServiceInfo, "%s", texts::kStopped);
}

// Start reads the settings afresh after everything is closed, which is how a changed port or
// binding option takes effect; hence the restart flag can be cleared.
void CService::Restart() {
    Stop();
    Start();
    m_RestartRequired = 0;
    Log(kLogServiceInfo, "%s", texts::kRestarted);
}

void CService::AutoBind() {
    // A specific binding with an address is a deliberate choice and is left alone. Existing
    // per-interface bindings do not count as one: they are discarded and rebuilt from the current
    // interface table.
    const bool unbound = m_BindingOption == kBindAll || m_BindingOption == kBindPerInterface ||
                         (m_BindingOption == kBindSpecific && m_SpecificBinding.empty());
    if (!unbound) {
        return;
    }
    RemoveAllBindings();
    m_BindingOption = kBindPerInterface;
    for (const CInterface& iface : TheEngineContext().GetInterfaceTable()) {
        if (!IsAutoBindCandidate(iface)) {
            continue;
        }
        Log(kLogConfigChanged, texts::kBindingAdded, iface.m_InterfaceName.c_str());
        AddBinding(std::make_unique<CBinding>(CInterface(iface.m_InterfaceType, iface.m_InterfaceName)));
    }
    // Saved even when no interface qualified, so the switch to kBindPerInterface is stored too.
    Save(RegistryKey());
}

// Facing the Internet or being unacceptable to the service rules an interface out first. Of the
// rest, one flagged m_IsAdapterAddress passes without a look at its name; another passes only if
// its name, read as an address, is private.
bool CService::IsAutoBindCandidate(const CInterface& iface) {
    if (iface.m_FacesInternet != 0 || !IsInterfaceAcceptable(iface)) {
        return false;
    }
    return iface.m_IsAdapterAddress != 0 || IsPrivateAddress(StringToHostAddress(iface.m_InterfaceName));
}

void CService::ValidateBindings() {
    // This comes before the walk below, so the bindings that AutoBind makes are checked like the
    // stored ones.
    if (m_BindingOption == kBindSpecific && m_SpecificBinding.empty()) {
        Log(kLogConfigChanged, "%s", texts::kInvalidBindingOption);
        AutoBind();
    }
    // The table is fetched once, before the Bindings lock is taken, and `found` points into this
    // local copy.
    const std::vector<CInterface> table = TheEngineContext().GetInterfaceTable();
    bool removed = false;
    {
        std::lock_guard lock(m_Bindings);
        auto& elements = m_Bindings.GetElements();
        for (auto it = elements.begin(); it != elements.end();) {
            auto& binding = static_cast<CBinding&>(*it->second);
            const CInterface* found = nullptr;
            for (const CInterface& iface : table) {
                if (iface.m_InterfaceName == it->first) {
                    found = &iface;
                    break;
                }
            }
            if (found == nullptr || !IsInterfaceAcceptable(*found)) {
                // The name is logged before the erase, which destroys the key; erase then returns
                // the next element, so the loop must not advance again.
                Log(kLogConfigChanged, texts::kInvalidBindingRemoved, it->first.c_str());
                it = elements.erase(it);
                removed = true;
                continue;
            }
            // The type follows the current table, but a changed type alone does not trigger a
            // save.
            binding.m_Interface.m_InterfaceType = found->m_InterfaceType;
            ++it;
        }
    }
    // Saving waits until the block above has released the Bindings lock, because Save takes that
    // lock itself together with several others.
    if (removed) {
        Save(RegistryKey());
    }
}

}  // namespace kelvane
