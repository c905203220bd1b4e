// The dial-on-demand gate of CDialer: whether a session's outward connection needs a dial-up
// connection, which profile to dial for it, and the dial.

#include "engine/session.h"
#include "engine/two_end_tcp_session.h"
#include "foundation/kv_data_object.h"
#include "foundation/text_helpers.h"
#include "foundation/x1_socket_exception.h"
#include "netservices/dialer.h"
#include "netservices/netservices_texts.h"

namespace kelvane {

namespace texts = netservices_texts;

namespace {

// The session's request variable "Server name".
constexpr int kServerNameVariable = 2;

// The gate reads the interface name only while namesInterface is set; otherwise any profile may
// serve the session.
struct GateRequest {
    CSession& session;
    bool namesInterface = false;
    std::string interfaceName;
};

// Asks the profile's access right with the request at hand, so a rule can depend on what the
// session wants to reach.
bool Grants(CDialerProfile& profile, CSession& session) {
    return profile.AccessRights().IsAllowed(session, RightsCheckStage::WithRequest);
}

// A two-end session with a connect method other than 0 goes out through its proxy server, so that
// host is tested against the local sites. Other sessions give the server name of their request.
std::string DestinationOf(CSession& session) {
    if (auto* twoEnd = dynamic_cast<CTwoEndTCPSession*>(&session);
        twoEnd != nullptr && twoEnd->m_ConnectMethod != 0) {
        return twoEnd->m_ProxyServer;
    }
    CKVDataObject value;
    session.GetColumn(kServerNameVariable, value);
    return value.strData;
}

}  // namespace

void CDialer::CheckDialFirst(DialingSession& dialing) {
    auto* session = dynamic_cast<CSession*>(&dialing);
    // Returning means the session may connect without a dial; a refusal is a thrown
    // X1SocketException. With the layer unloaded or the primary switched off the gate therefore
    // lets the connection pass.
    if (!m_RasLoaded.load() || !IsPrimaryEnabled() || session == nullptr) {
        return;
    }
    GateRequest request{*session, false, {}};
    request.namesInterface = session->m_InterfaceMethod != 0;
    const CInterface chosen = session->m_OutgoingInterface;
    request.interfaceName = chosen.m_InterfaceName;
    // A session bound to an interface that is not dial-up goes out over it, so no profile is
    // looked at.
    if (request.namesInterface && chosen.m_InterfaceType != CInterface::kDialUp) {
        Log(kLogDebug, texts::kLanInterface, chosen.m_InterfaceName.c_str());
        return;
    }
    const std::string destination = DestinationOf(*session);
    for (const std::string& site : GetLocalSites()) {
        if (destination.find(site) != std::string::npos) {
            Log(kLogDebug, texts::kLocalSite, destination.c_str(), site.c_str());
            return;
        }
    }

    const DialerSettings settings = GetSettings();
    std::shared_ptr<CDialerProfile> first;
    std::shared_ptr<CDialerProfile> second;
    {
        std::lock_guard lock(m_ProfilesLock);
        const bool someAutoConnect = std::any_of(m_Profiles.begin(), m_Profiles.end(), [](const auto& item) {
            return item.second->GetSettings().m_AutoConnect != 0;
        });
        // With no profile open to automatic dialling the session passes undialled. That differs
        // from the throw at the end, which is for profiles that exist but cannot be used for this
        // session.
        if (!someAutoConnect) {
            Log(kLogDebug, "%s", texts::kNoProfilesEnabled);
            return;
        }
        for (const auto& [name, profile] : m_Profiles) {
            if (request.namesInterface &&
                !EqualsIgnoringCase(profile->GetSettings().m_ProfileName, request.interfaceName)) {
                continue;
            }
            // AutoConnect is not asked here, because a connection that is already up needs no
            // dial. A profile being dialled answers off line, so it falls through to Dial, which
            // waits for the dial under way.
            if (profile->IsOnline() && Grants(*profile, *session)) {
                Log(kLogDebug, texts::kProfileOnLine, name.c_str(), session->GetDescription().c_str());
                return;
            }
        }
        // A profile is taken when the gate may dial it and its right allows the session.
        const auto take = [&](const std::string& name,
                              const char* missing) -> std::shared_ptr<CDialerProfile> {
            // A session that names its interface may use the primary or secondary only if that is
            // the interface it names.
            if (request.namesInterface && !EqualsIgnoringCase(request.interfaceName, name)) {
                return nullptr;
            }
            const auto found = m_Profiles.find(name);
            if (found == m_Profiles.end()) {
                Log(kLogDebug, missing, name.c_str());
                return nullptr;
            }
            const bool usable =
                found->second->GetSettings().m_AutoConnect != 0 && Grants(*found->second, *session);
            return usable ? found->second : nullptr;
        };
        first = take(settings.m_Primary, texts::kNoPrimary);
        if (settings.m_EnableSecondary != 0) {
            second = take(settings.m_Secondary, texts::kNoSecondary);
        }
        // The named interface may be neither primary nor secondary: with "A" and "B" configured
        // and "C" asked for, both calls above give null and this loop takes "C", under the same
        // AutoConnect and rights tests.
        if (!first && !second && request.namesInterface) {
            for (const auto& [name, profile] : m_Profiles) {
                if (EqualsIgnoringCase(name, request.interfaceName) &&
                    profile->GetSettings().m_AutoConnect != 0 && Grants(*profile, *session)) {
                    first = profile;
                    break;
                }
            }
        }
    }

    // Dialled without the Profiles lock: the timer, the look-up test and queries go on meanwhile, and
    // a gate that finds the profile being dialled waits for that dial and tests again.
    bool online = false;
    // The shared pointers keep the chosen profiles alive if they leave the map during the dial.
    // Dial returns no result, so IsOnline decides.
    if (first) {
        first->Dial(true);
        online = first->IsOnline();
        if (!online) {
            Log(kLogDebug, texts::kProfileFailed, settings.m_Primary.c_str());
        }
    }
    // The secondary is dialled only when the first choice is missing or did not come on line.
    if (!online && second) {
        second->Dial(true);
        online = second->IsOnline();
        if (!online) {
            Log(kLogDebug, texts::kProfileFailed, settings.m_Secondary.c_str());
        }
    }
    // Nothing was dialled because no profile could be taken; the text differs from that of a dial
    // that failed.
    if (!first && !second) {
        throw X1SocketException(0, texts::kNoAccessToDialers);
    }
    if (!online) {
        throw X1SocketException(0, texts::kDialerFailed);
    }
}

}  // namespace kelvane
