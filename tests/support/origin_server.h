#pragma once
// The python origin server of the proxy tests (tests/support/http_origin.py) as a child process on
// 127.0.0.1. A test program that includes this names the script's path in KELVANE_HTTP_ORIGIN.

#include <string>

#include "platform/win_types.h"
#include "tests/support/byte_builder.h"
#include "tests/support/upstream_peers.h"

namespace kelvane::test {

class Origin {
  public:
    Origin() : m_Process({FindProgram({"/usr/bin/python3", "/usr/local/bin/python3"}), KELVANE_HTTP_ORIGIN}) {
        const std::string line = m_Process.ReadLine(10000);
        m_Port = line.empty() ? 0 : static_cast<WORD>(std::stoul(line));
    }
    // 0 when the server did not start.
    WORD Port() const { return m_Port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_Port) + path;
    }
    // The head of the next request that the origin received; "" when none came.
    std::string NextHead(int timeoutMs = 5000) { return Unhex(m_Process.ReadLine(timeoutMs)); }

  private:
    ChildProcess m_Process;
    WORD m_Port = 0;
};

}  // namespace kelvane::test
