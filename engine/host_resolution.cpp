// The engine's host resolution, dial-on-demand gate, echo, reachability probe and interface choice.

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "engine/dial_up_manager.h"
#include "engine/dialing_session.h"
#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "engine/service_manager.h"
#include "foundation/address_helpers.h"
#include "foundation/socket_name_services.h"
#include "foundation/text_helpers.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/connect_probe.h"
#include "platform/icmp_echo.h"
#include "platform/socket_api.h"
#include "platform/socket_errors.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

// The cache's or the dotted text's address; false when the system's look-up must answer.
bool ResolveWithoutLookup(const std::string& host, DWORD& address) {
    if (CurrentSocketNameCache().LookupAddress(host, address)) {
        return true;
    }
    const DWORD dotted = SocketParseAddress(host.c_str());
    if (dotted == SOCKET_ADDRESS_NONE) {
        return false;
    }
    address = SocketAddressToHostOrder(dotted);
    return true;
}

// The system's look-up; a found address enters the name cache.
bool LookUp(const std::string& host, DWORD& address) {
    DWORD found = 0;
    if (SocketResolveName(host.c_str(), &found) != 0) {
        return false;
    }
    address = SocketAddressToHostOrder(found);
    CurrentSocketNameCache().Add(host, address);
    return true;
}

// What a probe's outcome says of the destination's network: it answered when the connect
// succeeded, was refused or was timed out by the network; silence and unreachability say no.
bool DestinationAnswered(int outcome) {
    return outcome == 0 || outcome == WSAETIMEDOUT || outcome == WSAECONNREFUSED;
}

bool IsLoopbackNetwork(DWORD address) {
    return address >> 24 == 127;
}

}  // namespace

DWORD CKelvaneEngine::ResolveHost(const std::string& host) {
    DWORD address = 0;
    if (ResolveWithoutLookup(host, address)) {
        return address;
    }
    if (!IsLookupAllowed()) {
        return kNoAddress;
    }
    return LookUp(host, address) ? address : kNoAddress;
}

DWORD CKelvaneEngine::ResolveHostOrThrow(const std::string& host) {
    DWORD address = 0;
    if (ResolveWithoutLookup(host, address) || LookUp(host, address)) {
        return address;
    }
    WSASetLastError(WSAEINVAL);
    throw X1SocketException(WSAEINVAL, HostnameLookupFailedText(host).c_str());
}

bool CKelvaneEngine::IsLookupAllowed() {
    DialUpManager& dialer = TheDialUpManager();
    if (!dialer.IsLoaded() || !dialer.IsPrimaryEnabled()) {
        return true;
    }
    // A look-up would make the system dial: refused while an automatic connection is configured
    // and none is up.
    const DialUpManager::ProfileStates states = dialer.ReadProfileStates();
    return states.someOnline || !states.someAutoConnect;
}

void CKelvaneEngine::CheckDialOnDemand(DialingSession& session) {
    session.SetDialling(true);
    try {
        TheDialUpManager().CheckDialFirst(session);
    } catch (const X1SocketException& failure) {
        session.SetDialling(false);
        throw X1SocketException(failure.GetCode(), failure.GetText().c_str());
    } catch (...) {
        // Any other failure of the gate lets the session go on as if it had passed.
    }
    session.ResetIdleTimer();
    session.SetDialling(false);
}

void CKelvaneEngine::LoadIcmp() {
    // The echo sockets are the system's own; each Ping opens one, or finds that it cannot.
    m_IcmpLoaded = true;
}

void CKelvaneEngine::FreeIcmp() {
    m_IcmpLoaded = false;
}

bool CKelvaneEngine::Ping(DWORD address) {
    if (!m_IcmpLoaded) {
        return false;
    }
    const std::unique_ptr<IcmpEcho> echo = IcmpEcho::Open();
    return echo &&
           echo->Echo(address, texts::kEchoTimeToLive, texts::kEchoTypeOfService, texts::kEchoTimeoutMs);
}

bool CKelvaneEngine::ProbeReachable(const std::string& localAddress, DWORD destination, DWORD waitSeconds,
                                    WORD port) {
    const DWORD local = StringToHostAddress(localAddress);
    if (local == destination || SameClassfulNetwork(destination, local)) {
        return true;
    }
    if (IsPrivateAddress(local) != IsPrivateAddress(destination)) {
        return false;
    }
    return DestinationAnswered(ProbeConnect(local, destination, port, waitSeconds * 1000));
}

bool CKelvaneEngine::ChooseInterface(const std::string& host, WORD port, std::string& localAddress,
                                     DWORD kindMask) {
    if (host == texts::kLoopbackAddress || EqualsIgnoringCase(host, texts::kLocalhost)) {
        // The local host is chosen when the mask asks for address interfaces (kind 1).
        if ((kindMask & CInterface::kAddress) == 0) {
            return false;
        }
        localAddress = texts::kLoopbackAddress;
        return true;
    }
    if (port != 0) {
        // Connecting a datagram socket sends nothing; the system picks the source address that
        // its routes give towards the destination.
        try {
            X1Socket probe;
            probe.Create(SOCKET_DATAGRAM);
            probe.Connect(host.c_str(), port);
            localAddress = probe.GetLocalAddress();
            return true;
        } catch (const X1SocketException&) {
            // No route: the interface table decides.
        }
    }
    const DWORD destination = ResolveHost(host);
    if (destination == kNoAddress || destination == 0) {
        return false;
    }
    const bool destinationPrivate = IsPrivateAddress(destination);
    std::vector<std::string> candidates;
    try {
        CLockableMap& table = m_SysInfo.m_Interfaces;
        // The lock also orders the refreshes of each entry's current address.
        std::lock_guard lock(table);
        for (auto& [name, element] : table.GetElements()) {
            auto* entry = dynamic_cast<CInterface*>(element.get());
            if (entry == nullptr || (entry->m_InterfaceType & kindMask) == 0 || !entry->IsAvailable()) {
                continue;
            }
            const std::string address = entry->GetAddress();
            const DWORD number = StringToHostAddress(address);
            if (SameClassfulNetwork(destination, number)) {
                localAddress = address;
                return true;
            }
            if (IsPrivateAddress(number) == destinationPrivate) {
                candidates.push_back(address);
            }
        }
    } catch (...) {
        // A failing entry ends the walk; the candidates found so far still count.
    }
    if (candidates.size() == 1 && !destinationPrivate) {
        localAddress = candidates.front();
        return true;
    }
    for (const std::string& candidate : candidates) {
        if (ProbeReachable(candidate, destination, texts::kProbeWaitSeconds, texts::kProbePort)) {
            localAddress = candidate;
            return true;
        }
    }
    return false;
}

bool CKelvaneEngine::IsOwnAddress(const std::string& name) {
    if (EqualsIgnoringCase(name, m_SysInfo.m_ComputerName)) {
        return true;
    }
    // Compared as numbers, so that another spelling of an address ("127.1", a name that resolves to
    // it) is recognised too.
    return IsOwnHostAddress(ResolveHost(name));
}

bool CKelvaneEngine::IsOwnHostAddress(DWORD address) {
    if (address == kNoAddress) {
        return false;
    }
    // Linux connects 0.0.0.0 and the whole loop-back network to this machine; the rest of
    // 0.0.0.0/8 names this host on this network too.
    if (address >> 24 == 0 || IsLoopbackNetwork(address)) {
        return true;
    }
    CLockableMap& table = m_SysInfo.m_Interfaces;
    std::lock_guard lock(table);
    for (auto& [key, element] : table.GetElements()) {
        auto* entry = dynamic_cast<CInterface*>(element.get());
        if (entry != nullptr && entry->m_InterfaceType != CInterface::kDialUp &&
            StringToHostAddress(entry->GetAddress()) == address) {
            return true;
        }
    }
    return false;
}

CService* CKelvaneEngine::FindOwnServiceAt(DWORD address, DWORD port) {
    if (!IsOwnHostAddress(address)) {
        return nullptr;
    }
    std::string dotted = "127.0.0.1";  // where Linux connects 0.0.0.0
    if (address != 0) {
        HostAddressToString(address, dotted);
    }
    return Framework().Services().FindTCPServiceListeningOn(dotted, port);
}

}  // namespace kelvane
