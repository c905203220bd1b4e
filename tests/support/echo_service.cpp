/*
 * Sends every block a client delivers straight back on the same socket. The service creates a
 * session for each accepted socket; the session then answers read events and ends on the close
 * event or a socket exception. Two program-wide counters let tests follow the sessions.
 */
#include "tests/support/echo_service.h"

#include "foundation/x1_socket_exception.h"

namespace kelvane::test {

KELVANE_IMPLEMENT_DYNCREATE(CEchoService, CTCPService, 1)

std::atomic<int> CEchoSession::liveCount{0};
std::atomic<int> CEchoSession::initializedCount{0};

CEchoSession::~CEchoSession() {
    // Pairs with the increment in CreateSession; a session built any other way would push the
    // count below zero.
    --liveCount;
}

void CEchoSession::Initialize() {
    ++initializedCount;
}

void CEchoSession::OnRead(WPARAM wParam, LPARAM) {
    // Events for any other socket are ignored.
    if (wParam != m_ClientSocket.GetSocket()) {
        return;
    }
    try {
        char buffer[2048];
        const int count = m_ClientSocket.Receive(buffer, sizeof buffer);
        // Without data the idle timer keeps running.
        if (count > 0) {
            ResetIdleTimer();
            m_ClientSocket.Send(buffer, count);
        }
    } catch (const X1SocketException& failure) {
        LogService(kServiceLogError, "Caught socket exception in CEchoSession::OnRead() %s - terminating",
                   failure.GetText().c_str());
        Terminate(kEndRefused);
    }
}

void CEchoSession::OnClose(WPARAM wParam, LPARAM) {
    if (wParam == m_ClientSocket.GetSocket()) {
        Terminate(kEndNormal);
    }
}

CEchoService::CEchoService() {
    InitService(4, 0, "Echo Test service");
    m_BindingOption = kBindSpecific;
    m_SpecificBinding = "127.0.0.1";
}

std::unique_ptr<CTCPSession> CEchoService::CreateSession(SOCKET accepted) {
    ++CEchoSession::liveCount;
    return std::make_unique<CEchoSession>(accepted);
}

}  // namespace kelvane::test
