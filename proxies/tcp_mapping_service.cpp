/*
 * Stores and loads the mapping service and creates its sessions. One row table, kLinkRows, drives
 * both the archive and the registry form of the link settings, so its order is part of the archive
 * format. Storing and loading run in the same sequence: base class, rules, link settings. The
 * passwords go through Scrambled on the way out and again on the way in, which keeps the service's
 * own copy in clear. CreateSession hands a session that clear copy and a pointer to the shared
 * rules.
 */
#include "proxies/tcp_mapping_service.h"

#include <array>

#include "foundation/stored_password.h"
#include "proxies/proxies_texts.h"
#include "proxies/tcp_mapping_session.h"

namespace kelvane {

KELVANE_IMPLEMENT_DYNCREATE(CTCPMappingService, CTCPService, 1)

namespace texts = proxies_texts;

namespace {

using L = TCPMappingLinkSettings;

// In registry order, which the archive keeps.
const std::array kLinkRows{
    DwordSetting<L>(texts::kSpecifyUserForIncomingConnection, &L::m_SpecifyUserForIncomingConnection, 0, 0),
    DwordSetting<L>(texts::kEncryptConnectionsIn, &L::m_EncryptConnectionsIn, 0, 1),
    TextSetting<L>(texts::kUsernameIn, &L::m_UsernameIn, "", 2),
    TextSetting<L>(texts::kPasswordIn, &L::m_PasswordIn, "", 3),
    DwordSetting<L>(texts::kEncryptConnectionsOut, &L::m_EncryptConnectionsOut, 0, 4),
    TextSetting<L>(texts::kUsernameOut, &L::m_UsernameOut, "", 5),
    TextSetting<L>(texts::kPasswordOut, &L::m_PasswordOut, "", 6),
};

// The settings with both passwords scrambled, or unscrambled again: the stored forms hold them so.
TCPMappingLinkSettings Scrambled(TCPMappingLinkSettings settings) {
    // The same call serves both directions, so it has to undo itself when applied twice; the
    // by-value parameter leaves the caller's settings in clear.
    ScrambleString(settings.m_PasswordIn);
    ScrambleString(settings.m_PasswordOut);
    return settings;
}

std::string MappingsKey(const std::string& keyPath) {
    return keyPath + "\\" + texts::kMappingsSubkey;
}

}  // namespace

std::span<const SettingRow<TCPMappingLinkSettings>> TCPMappingLinkSettingRows() {
    return kLinkRows;
}

CTCPMappingService::CTCPMappingService() {
    InitService(kTypeId, kDefaultPort, texts::kTCPMappingServiceName);
}

void CTCPMappingService::Serialize(CArchive& ar) {
    CTCPService::Serialize(ar);
    m_Rules.Serialize(ar);
    if (ar.IsStoring()) {
        TCPMappingLinkSettings stored = Scrambled(*this);
        SerializeSettings<TCPMappingLinkSettings>(ar, stored, kLinkRows);
        return;
    }
    // Read into a local first: if the archive throws midway, the service keeps its previous link
    // settings.
    TCPMappingLinkSettings loaded;
    SerializeSettings<TCPMappingLinkSettings>(ar, loaded, kLinkRows);
    static_cast<TCPMappingLinkSettings&>(*this) = Scrambled(loaded);
}

void CTCPMappingService::Save(const std::string& keyPath) {
    CTCPService::Save(keyPath);
    m_Rules.Save(MappingsKey(keyPath));
    SaveSettings<TCPMappingLinkSettings>(keyPath.c_str(), Scrambled(*this), kLinkRows);
}

void CTCPMappingService::Load(const std::string& keyPath) {
    CTCPService::Load(keyPath);
    m_Rules.Load(MappingsKey(keyPath));
    TCPMappingLinkSettings loaded;
    LoadSettings<TCPMappingLinkSettings>(keyPath.c_str(), loaded, kLinkRows);
    static_cast<TCPMappingLinkSettings&>(*this) = Scrambled(loaded);
}

std::unique_ptr<CTCPSession> CTCPMappingService::CreateSession(SOCKET accepted) {
    auto session = std::make_unique<CTCPMappingSession>(accepted, &m_Rules);
    // Passes the service as its TCPMappingLinkSettings base; the session copies it, so later
    // changes do not reach a running session.
    session->SetLinkSettings(*this);
    return session;
}

}  // namespace kelvane
