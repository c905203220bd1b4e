#pragma once
// CTCPMappingSession: one connection to a TCP mapping (kind 4). Initialize, on the session's thread
// after admission, chooses the destination by the service's rules, runs the incoming leg's link
// handshake when the service enciphers it, connects the outgoing leg (its own link handshake once the
// connection to the destination stands, through whatever upstream proxy the service names) and
// relays from then on, 2048 bytes per read event, until a side closes; the closing side's queued
// bytes are forwarded and reach the other side before both sockets close.
//
// The destination is the administrator's, so it may be one of the gateway's own addresses.
//
// Threads: every handler runs on the session's thread; the handshakes and the connect block it. The
// rules are the service's, read under their lock; the link settings are a copy taken at creation.

#include <array>
#include <cstddef>

#include "engine/two_end_tcp_session.h"
#include "proxies/port_mapping.h"
#include "proxies/tcp_mapping_service.h"

namespace kelvane {

class CTCPMappingSession : public CTwoEndTCPSession {
    KELVANE_DECLARE_DYNCREATE(CTCPMappingSession)

  public:
    static constexpr std::size_t kRelayBufferSize = 2048;
    // The read event's parameter that relays without resetting the idle timer.
    static constexpr LPARAM kKeepIdleTimer = 1;
    // How long, and for how many bytes, the side still open after the other's close is read and
    // dropped so that the relayed bytes reach it before its socket closes.
    static constexpr DWORD kCloseLingerMs = 2000;
    static constexpr DWORD kCloseLingerBytes = 1024 * 1024;

    // `rules` belong to the service, which outlives its sessions; null chooses no destination.
    explicit CTCPMappingSession(SOCKET accepted = INVALID_SOCKET, const CMappings* rules = nullptr);

    void SetLinkSettings(const TCPMappingLinkSettings& settings) { m_Link = settings; }
    const TCPMappingLinkSettings& GetLinkSettings() const { return m_Link; }

    void Initialize() override;
    void OnRead(WPARAM wParam, LPARAM lParam) override;
    void OnClose(WPARAM wParam, LPARAM lParam) override;
    // The base's connect; then, with EncryptConnectionsOut, the link's client handshake on the
    // server socket, so that behind a SOCKS or CONNECT tunnel it speaks to the destination.
    void ConnectServer(X1Socket& socket, const std::string& host, WORD port) override;

  private:
    // Initialize's steps; throw what the handshakes, the gate and the connect throw.
    void ChooseAndConnect();
    void AcceptIncomingLink();
    // One receive from `from`, sent on `to`; with `drain` until nothing is left.
    void Relay(X1Socket& from, X1Socket& to, bool drain);
    // Drains `closed` into `other`, shuts `closed` down and closes it, ends `other` after the
    // relayed bytes, and ends the session.
    void EndAfterClose(X1Socket& closed, X1Socket& other);

    const CMappings* m_Rules;
    TCPMappingLinkSettings m_Link;
    std::array<BYTE, kRelayBufferSize> m_Buffer{};
    // The byte count of the last receive.
    DWORD m_LastCount = 0;
};

}  // namespace kelvane
