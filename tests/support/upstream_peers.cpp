/*
 * Starts helper programs as child processes and finds out when they are ready. ChildProcess forks,
 * reads the child's standard output through a pipe and kills the child at the end; PythonPeer and
 * ProxyProcess build on it. A Python peer reports its port in its first output line, whereas a
 * proxy is told a port chosen beforehand and is then polled until it accepts. RunProgram is for
 * programs that end by themselves and returns their status.
 */
#include "tests/support/upstream_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvane::test {

namespace {

// Port and address are stored in network byte order. With port 0, a bind lets the system choose.
sockaddr_in Loopback(WORD port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Replaces the calling (child) process with `argv`; ends it with 127 when that fails.
[[noreturn]] void ExecOrEnd(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // execv finds the end of the list by this null pointer. The other entries point into argv,
    // which must stay unchanged until the call.
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Unlike exit, this does not flush the stdio buffers copied from the parent, whose pending
    // output would otherwise appear twice.
    _exit(127);
}

// Squid names its shared-memory segments after its service name.
std::string UniqueSquidServiceName() {
    static std::atomic<unsigned> s_Instances{0};
    // The process id separates test programs running at the same time, the counter the instances
    // within one: process 123 gives kelvanetest123x0, then kelvanetest123x1.
    return "kelvanetest" + std::to_string(getpid()) + "x" + std::to_string(s_Instances++);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& errorFile) {
    int fds[2];
    // Without a pipe both members stay -1: Started is false, ReadLine returns "" and the
    // destructor has nothing to do.
    if (pipe(fds) != 0) {
        return;
    }
    m_Pid = fork();
    if (m_Pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int error =
            open(errorFile.empty() ? "/dev/null" : errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(error, STDERR_FILENO);
        close(fds[0]);
        // Its own process group, so that whatever it forks goes with it.
        setpgid(0, 0);
        ExecOrEnd(argv);
    }
    // While the parent held this write end, a read could not report the end of output after the
    // child has gone.
    close(fds[1]);
    m_Output = fds[0];
}

ChildProcess::~ChildProcess() {
    if (m_Pid > 0) {
        // The negative number addresses the child's whole process group. The second kill covers a
        // child that has not yet reached setpgid, and waitpid removes the dead child from the
        // process table.
        kill(-m_Pid, SIGKILL);
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_Output >= 0) {
        close(m_Output);
    }
}

std::string ChildProcess::ReadLine(int timeoutMs) {
    // One deadline covers all reads of this call, so a child that sends single bytes cannot
    // prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // One read may bring more than a line. From "8080\nabc" this call returns "8080", and
        // "abc" stays in m_Pending for the next one.
        const std::size_t end = m_Pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (m_Output < 0 || left.count() <= 0) {
            return "";
        }
        pollfd wait{m_Output, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return "";
        }
        char buffer[512];
        const ssize_t count = read(m_Output, buffer, sizeof buffer);
        // End of output or an error. Text without a '\n' is not returned; it stays in m_Pending.
        if (count <= 0) {
            return "";
        }
        m_Pending.append(buffer, static_cast<std::size_t>(count));
    }
}

PythonPeer::PythonPeer(const std::string& mode, const std::vector<std::string>& args)
    : m_Process([&] {
          // The list is built in a lambda because m_Process needs it complete in the initializer
          // list.
          std::vector<std::string> argv{FindProgram({"/usr/bin/python3", "/usr/local/bin/python3"}),
                                        KELVANE_UPSTREAM_PEER, mode};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    // Reading the port line here also removes it from the output, so NextRequest starts with the
    // first connection. No line within 10 s leaves the port at 0.
    const std::string line = m_Process.ReadLine(10000);
    m_Port = line.empty() ? 0 : static_cast<WORD>(std::stoul(line));
}

int RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ExecOrEnd(argv);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // With WNOHANG the result is 0 as long as the child runs, so the loop can check the deadline
    // between calls.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waits without WNOHANG, so the killed child is collected before the return.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal also gives -1, and a program that could not be executed gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

WORD FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The bind chose the port; getsockname writes it back into the address.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

std::string FindProgram(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        // The file must be executable by this user. The first match wins, so the order of the
        // candidates is the order of preference.
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

bool WaitForListener(WORD port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, because one whose connect failed cannot be relied on for
        // another.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(port);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ProxyProcess::ProxyProcess(Kind kind) {
    switch (kind) {
        case Kind::kTinyproxy:
            m_Program = FindProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"});
            break;
        case Kind::kSquid:
            m_Program = FindProgram({"/usr/sbin/squid", "/usr/bin/squid"});
            break;
        case Kind::kDante:
            m_Program = FindProgram({"/usr/sbin/danted", "/usr/bin/danted", "/usr/sbin/sockd"});
            break;
    }
    // Program is then empty and Ready false, which lets a test tell a missing proxy from one that
    // did not start.
    if (m_Program.empty()) {
        return;
    }
    // The proxies drop their root rights; their logs in this folder must stay writable.
    chmod(m_Folder.Path().c_str(), 0777);
    // Must come before Configuration, which writes this port into the file.
    m_Port = FreeLoopbackPort();
    const std::string conf = m_Folder.File("proxy.conf");
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // proxy reads it.
    std::ofstream(conf) << Configuration(kind);
    std::vector<std::string> argv;
    switch (kind) {
        case Kind::kTinyproxy:
            // With -d tinyproxy stays in the foreground, as squid does with -N; a daemon would
            // detach from the process that ChildProcess watches and kills.
            argv = {m_Program, "-d", "-c", conf};
            break;
        case Kind::kSquid:
            // Squid names its shared-memory segments after its service name: two squids of one
            // name (parallel tests) collide, so each gets a name of its own.
            argv = {m_Program, "-N", "-n", UniqueSquidServiceName(), "-f", conf};
            break;
        case Kind::kDante:
            argv = {m_Program, "-f", conf, "-p", m_Folder.File("danted.pid")};
            break;
    }
    m_Process = std::make_unique<ChildProcess>(argv, m_Folder.File("stderr.log"));
    // The wait is skipped when the fork failed. Otherwise the constructor blocks until the port
    // accepts or the default 10 s are over.
    m_Ready = m_Process->Started() && WaitForListener(m_Port);
}

std::string ProxyProcess::Configuration(Kind kind) const {
    const std::string port = std::to_string(m_Port);
    const std::string folder = m_Folder.Path();
    std::ostringstream text;
    switch (kind) {
        case Kind::kTinyproxy:
            text << "User nobody\nGroup nogroup\nPort " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                 << "LogFile \"" << folder << "/proxy.log\"\nLogLevel Info\nMaxClients 20\n"
                 << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
            break;
        case Kind::kSquid:
            text << "http_port 127.0.0.1:" << port << "\nhttp_access allow all\ncache deny all\n"
                 << "cache_mem 8 MB\npid_filename " << folder << "/squid.pid\naccess_log none\n"
                 << "cache_log " << folder << "/proxy.log\ncache_store_log none\ncoredump_dir " << folder
                 << "\nshutdown_lifetime 0 seconds\npinger_enable off\ndns_nameservers 127.0.0.1\n";
            break;
        case Kind::kDante:
            // Only 127.0.0.1 may be reached; any other destination is refused.
            text << "logoutput: " << folder << "/proxy.log\ninternal: 127.0.0.1 port = " << port
                 << "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                 << "user.privileged: root\nuser.unprivileged: nobody\n"
                 << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                 << "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.1/32\n command: connect\n}\n"
                 << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
            break;
    }
    return text.str();
}

std::string ProxyProcess::Log() const {
    std::ifstream file(m_Folder.File("proxy.log"));
    std::ifstream errors(m_Folder.File("stderr.log"));
    std::ostringstream text;
    text << file.rdbuf() << errors.rdbuf();
    return text.str();
}

}  // namespace kelvane::test
