// The services of a first start after installation, made from the installer's "Setup" values.
//
// A first-run service never listens on an Internet-facing interface: with "SecureInstall" it keeps
// its constructor's binding and CreateSystemServices binds it to the LAN side (AutoBind) once the
// interface table exists; without it, it listens on the loop-back address only.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_texts.h"
#include "engine/kelvane_engine.h"
#include "engine/service.h"
#include "engine/service_manager.h"
#include "foundation/config_store.h"
#include "foundation/diagnostics.h"
#include "foundation/object.h"
#include "platform/registry.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

constexpr DWORD kMaxPort = 65535;
constexpr const char* kLoopbackAddress = "127.0.0.1";

// A "Setup" value of the wrong type, or a port out of range, counts as missing.
DWORD SetupDWORD(const char* name, DWORD defaultValue) {
    DWORD type = REG_NONE;
    std::string bytes;
    // Type and length are checked on the raw value first, so a text such as "8080" gives the
    // default; the number itself comes from the second read below.
    if (!ConfigGetTypedBytes(texts::kSetup, name, type, bytes) || type != REG_DWORD || bytes.size() != 4) {
        return defaultValue;
    }
    return ConfigGetDWORD(texts::kSetup, name, defaultValue);
}

DWORD SetupPort(const char* name, DWORD defaultPort) {
    const DWORD port = SetupDWORD(name, defaultPort);
    // A "FTPProxyPort" of 70000 gives the row's default, 21.
    return port <= kMaxPort ? port : defaultPort;
}

// A missing value and one that is not REG_SZ both come back empty, which the callers take as "not
// asked for".
std::string SetupText(const char* name) {
    DWORD type = REG_NONE;
    std::string bytes;
    if (!ConfigGetTypedBytes(texts::kSetup, name, type, bytes) || type != REG_SZ) {
        return "";
    }
    // The stored bytes of a registry text normally include its terminator: "mail" arrives as five
    // bytes. Cutting at the first NUL keeps it out of host names, and lets a text that holds
    // nothing else count as empty.
    bytes.erase(std::find(bytes.begin(), bytes.end(), '\0'), bytes.end());
    return bytes;
}

bool SetupFlag(const char* name) {
    return SetupDWORD(name, 0) != 0;
}

// A proxy that "Install<Kind>" asks for; the names of its port and internal-server values are null
// where the proxy has none.
struct ProxyRow {
    const char* installValue;
    const char* className;
    // Null leaves the port that the service's constructor chose; defaultPort is then not read.
    const char* portValue;
    DWORD defaultPort;
    const char* internalServerValue;
    // Must be set whenever internalServerValue is, because InstallProxy passes it on without a
    // test of its own.
    const char* internalPortValue;
    DWORD defaultInternalPort;
};

// A TCP port mapping that "<Kind>Server" asks for.
struct MappingRow {
    const char* serverValue;
    const char* portValue;  // the destination's port
    // Serves twice: it is the port the mapping listens on, and the destination's port when
    // portValue gives none.
    DWORD port;
    const char* name;
    const char* description;
};

constexpr ProxyRow kLeadingProxies[] = {
    {"InstallFTP", "CFTPService", "FTPProxyPort", 21, "InternalFTPServer", "InternalFTPPort", 21},
    {"InstallPOP3", "CPOP3Service", nullptr, 0, "InternalPOP3Server", "InternalPOP3Port", 110},
    {"InstallRealAudio", "CRealAudioService", nullptr, 0, nullptr, nullptr, 0},
    {"InstallSOCKS", "CSOCKSService", nullptr, 0, nullptr, nullptr, 0},
    {"InstallTelnet", "CTelnetService", nullptr, 0, nullptr, nullptr, 0},
    {"InstallVDOLive", "CVDOLiveService", nullptr, 0, nullptr, nullptr, 0},
    {"InstallWWW", "CWWWService", "WWWProxyPort", 80, "InternalWWWServer", "InternalWWWPort", 80},
};

// With "NewsServer" set and "NewsPort" 1119, the second row listens on 119 and connects to that
// server's port 1119; without "NewsPort" both are 119.
constexpr MappingRow kMappings[] = {
    {"IRCServer", "IRCPort", 6667, "IRC Mapping", "Enables access to IRC network"},
    {"NewsServer", "NewsPort", 119, "News (NNTP) Mapping", "Enables access to Internet News"},
    {"IMAP4Server", "IMAP4Port", 143, "IMAP4 Mapping", "Enables access to Mail using IMAP4 Protocol"},
};

// Kept apart from the leading proxies because it is added after the mappings.
constexpr ProxyRow kXDMAProxy = {"InstallXDMA", "CXDMAService", nullptr, 0, nullptr, nullptr, 0};

constexpr const char* kMappingClass = "CTCPMappingService";
constexpr const char* kWWWClass = "CWWWService";

// Registry names of the classes whose own settings a first run gives; the classes read them in
// their registry form.
constexpr const char* kMappingsSubkey = "Mappings";
// Both rule keys are relative to the service's own registry key, which the settings callback
// receives.
constexpr const char* kFirstRuleSubkey = "Mappings\\Mapping0";
constexpr const char* kIncludedLocationsSubkey = "Mappings\\Mapping0\\IncludedLocations";

// Turns "Setup" values into services, one call for each. A service is created by class name, given
// its fields, and handed to Add, which settles the binding and passes it to the manager. The
// secure flag is read once, so every service of a run gets the same treatment.
class FirstRun {
  public:
    explicit FirstRun(CServiceManager& services)
        : m_Services(services), m_Secure(SetupFlag(texts::kSecureInstall)) {}

    void InstallProxy(const ProxyRow& row) {
        if (!SetupFlag(row.installValue)) {
            return;
        }
        std::unique_ptr<CService> service = Create(row.className);
        // Create has already reported the missing class; returning here lets the remaining
        // services still be installed.
        if (service == nullptr) {
            return;
        }
        if (row.portValue != nullptr) {
            service->m_PortNumber = SetupPort(row.portValue, row.defaultPort);
        }
        if (row.internalServerValue != nullptr) {
            // The three request fields change together or not at all. With "InternalFTPServer" set
            // and no "InternalFTPPort", the FTP proxy gets action 1, that host and port 21; with
            // no server it keeps its constructor's values.
            if (const std::string server = SetupText(row.internalServerValue); !server.empty()) {
                service->m_NonProxyRequestAction = 1;
                service->m_NonProxyRequestHost = server;
                service->m_NonProxyRequestPort = SetupPort(row.internalPortValue, row.defaultInternalPort);
            }
        }
        Add(std::move(service));
    }

    // "SMTPServer": with "InternalSMTPServer", mail from the internal server goes out to the
    // external one (the rule) and every other client reaches the internal one (the default).
    void InstallSMTPMapping() {
        const std::string server = SetupText("SMTPServer");
        // "SMTPServer" decides alone: without it no mapping is made, even when an internal server
        // is named.
        if (server.empty()) {
            return;
        }
        const std::string internal = SetupText("InternalSMTPServer");
        if (internal.empty()) {
            InstallMapping("SMTP Mapping", "Enables sending Internet mail", 25, server, 25);
            return;
        }
        // With "SMTPServer" A and "InternalSMTPServer" B, the mapping's default destination is B,
        // and its rule Mapping0 leads to A on port 25 for the location B. The callback may capture
        // the local texts by reference because Add runs it before this call returns.
        InstallMapping("SMTP Mapping", "Enables sending Internet mail", 25, internal,
                       SetupPort("InternalSMTPPort", 25), [&](const std::string& key) {
                           const std::string rule = key + "\\" + kFirstRuleSubkey;
                           ConfigSetString(rule.c_str(), "Host", server.c_str());
                           ConfigSetDWORD(rule.c_str(), "Port", 25);
                           ConfigSetDWORD(rule.c_str(), "SpecifyLocation", 1);
                           ConfigSetDWORD(rule.c_str(), "SpecifyUser", 0);
                           ConfigSetDWORD(rule.c_str(), "DialerDependent", 0);
                           const std::string included = key + "\\" + kIncludedLocationsSubkey;
                           // The internal server's address is the name of the value, not its data.
                           ConfigSetDWORD(included.c_str(), internal.c_str(), 0);
                       });
    }

    void InstallMapping(const MappingRow& row) {
        if (const std::string server = SetupText(row.serverValue); !server.empty()) {
            InstallMapping(row.name, row.description, row.port, server, SetupPort(row.portValue, row.port));
        }
    }

    void InstallLogServer() {
        if (!SetupFlag("InstallLogServer")) {
            return;
        }
        // This is the class of the WWW proxy too, so a first run can hold two services of it; the
        // name and the port 8010, against the proxy's default of 80, tell them apart.
        std::unique_ptr<CService> service = Create(kWWWClass);
        if (service == nullptr) {
            return;
        }
        service->SetName("Logfile Server");
        service->SetDescription("WWW Server for viewing log files");
        service->m_PortNumber = 8010;
        service->m_NonProxyRequestAction = 3;
        // The fields above belong to every service and are set directly. These two settings are
        // the class's own, so they go through the registry key that Add reads back.
        Add(std::move(service), [](const std::string& key) {
            ConfigSetString(key.c_str(), "DefaultFilename", "index.htm");
            ConfigSetDWORD(key.c_str(), "AllowDirectoryBrowsing", 1);
        });
    }

  private:
    using ClassSettings = std::function<void(const std::string& key)>;

    std::unique_ptr<CService> Create(const char* className) {
        // Creating by name spares this code the headers of the single service classes; a class
        // that is not linked in gives null.
        std::unique_ptr<CService> service = CreateObjectByName<CService>(className);
        if (service == nullptr) {
            ReportDiagnostic(std::string("First-run service ") + className +
                             " is not part of this program - skipped");
        }
        return service;
    }

    void InstallMapping(const char* name, const char* description, DWORD port, const std::string& host,
                        DWORD hostPort, const ClassSettings& more = nullptr) {
        std::unique_ptr<CService> service = Create(kMappingClass);
        if (service == nullptr) {
            return;
        }
        service->SetName(name);
        service->SetDescription(description);
        service->m_PortNumber = port;
        // `more` runs after the default destination is written, under the same key, so it can add
        // rules to a mapping that is already complete.
        Add(std::move(service), [&](const std::string& key) {
            const std::string mappings = key + "\\" + kMappingsSubkey;
            ConfigSetDWORD(mappings.c_str(), "AllowDefault", 1);
            ConfigSetString(mappings.c_str(), "Host", host.c_str());
            ConfigSetDWORD(mappings.c_str(), "Port", hostPort);
            if (more) {
                more(key);
            }
        });
    }

    // Settings that only the service's class knows are given in its registry form, which the
    // service then reads back.
    void Add(std::unique_ptr<CService> service, const ClassSettings& classSettings = nullptr) {
        // This comes before the Save below, so that the binding is among the fields written out
        // and is not lost when Load reads the key back.
        if (!m_Secure) {
            service->m_BindingOption = CService::kBindSpecific;
            service->m_SpecificBinding = kLoopbackAddress;
        }
        if (classSettings) {
            const std::string key = service->RegistryKey();
            // The order matters: Save writes the fields set so far, the callback adds its values
            // to the same key, and Load takes the whole back into the object. Without the Save,
            // Load would find only the callback's values.
            service->Save(key);
            classSettings(key);
            service->Load(key);
        }
        // Ownership passes to the manager, so the service must be complete by now.
        m_Services.AddService(std::move(service));
    }

    CServiceManager& m_Services;
    const bool m_Secure;
};

}  // namespace

// Runs through the possible services in a fixed order: leading proxies, SMTP, the other mappings,
// XDMA, then the log server. Each call checks its own "Setup" value and does nothing when the
// service is not asked for, so with no values at all nothing is installed.
void CKelvaneEngine::InstallDefaultServices() {
    FirstRun firstRun(m_Framework.Services());
    for (const ProxyRow& row : kLeadingProxies) {
        firstRun.InstallProxy(row);
    }
    firstRun.InstallSMTPMapping();
    for (const MappingRow& row : kMappings) {
        firstRun.InstallMapping(row);
    }
    firstRun.InstallProxy(kXDMAProxy);
    firstRun.InstallLogServer();
}

}  // namespace kelvane
