#pragma once
// The peers of the outward-connection tests, all on 127.0.0.1: the fake servers of
// upstream_peer.py and real proxies (tinyproxy, squid, dante) started with throw-away configuration
// files in a temporary folder. Each process is killed when its object goes.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/win_types.h"
#include "tests/support/temp_registry.h"

namespace kelvane::test {

// A child process whose standard output the test reads line by line.
class ChildProcess {
  public:
    // Starts `argv` (argv[0] a path); stderr goes to `errorFile` when given, else to /dev/null.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& errorFile = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_Pid > 0; }
    // One line of the child's output without its '\n'; "" when none comes within `timeoutMs`.
    std::string ReadLine(int timeoutMs = 5000);

  private:
    pid_t m_Pid = -1;
    int m_Output = -1;
    std::string m_Pending;
};

// upstream_peer.py in one of its modes.
class PythonPeer {
  public:
    PythonPeer(const std::string& mode, const std::vector<std::string>& args = {});
    WORD Port() const { return m_Port; }
    // "address hex" of the next connection the peer took; "" when none came.
    std::string NextRequest(int timeoutMs = 5000) { return m_Process.ReadLine(timeoutMs); }

  private:
    ChildProcess m_Process;
    WORD m_Port = 0;
};

// Runs `argv` (argv[0] a path) with its output to /dev/null; the exit status, or -1 when it had to
// be killed after `timeoutMs`.
int RunProgram(const std::vector<std::string>& argv, int timeoutMs = 20000);

// A free TCP port on 127.0.0.1 (the system's choice, released again).
WORD FreeLoopbackPort();
// The first of `candidates` that exists as a file; "" when none does.
std::string FindProgram(const std::vector<std::string>& candidates);
// Polls until 127.0.0.1:`port` accepts a connection; false after `timeoutMs`.
bool WaitForListener(WORD port, int timeoutMs = 10000);

// A real proxy on a free loop-back port, configured in its own temporary folder.
class ProxyProcess {
  public:
    enum class Kind { kTinyproxy, kSquid, kDante };
    explicit ProxyProcess(Kind kind);
    // The program's path; "" when it is not installed.
    const std::string& Program() const { return m_Program; }
    // True once the proxy listens.
    bool Ready() const { return m_Ready; }
    WORD Port() const { return m_Port; }
    // The proxy's own log, for a failure message.
    std::string Log() const;

  private:
    std::string Configuration(Kind kind) const;

    TempFolder m_Folder;
    std::string m_Program;
    WORD m_Port = 0;
    bool m_Ready = false;
    std::unique_ptr<ChildProcess> m_Process;
};

}  // namespace kelvane::test
