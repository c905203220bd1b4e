/*
 * Manages services whose definitions are registry keys under HKEY_LOCAL_MACHINE and whose
 * processes are found through a pid file in the program folder. StartService() forks the
 * configured program and waits on a pipe for one byte that says it is ready; StopService() sends
 * SIGTERM and polls until the process is gone. RunningPid() decides for both, and for
 * IsServiceRunning(), whether the recorded pid is still this service. No state is kept in memory
 * between calls, so one process can stop what another has started.
 */
#include "platform/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/platform_texts.h"
#include "platform/registry.h"

extern char** environ;

namespace kelvane {

namespace texts = platform_texts;

namespace {

// Sets the last error on success as well, so it agrees with the return value after each call.
LONG Answer(LONG error) {
    SetLastError(static_cast<DWORD>(error));
    return error;
}

// An open registry key closed when the scope ends.
class Key {
  public:
    explicit Key(HKEY key = 0) : key_(key) {}
    ~Key() {
        if (key_ != 0) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != 0; }

  private:
    HKEY key_;
};

Key OpenServiceKey(const std::string& name, bool forWrite) {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), forWrite ? KEY_ALL_ACCESS : KEY_READ,
                     &key) != ERROR_SUCCESS) {
        return Key();
    }
    return Key(key);
}

bool SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// The size counts the terminating NUL: "abc" is written as 4 bytes. GetText() cuts it off again.
bool SetText(HKEY key, const char* name, DWORD type, const std::string& text) {
    return RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

DWORD GetDword(HKEY key, const char* name, DWORD fallback) {
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return fallback;
    }
    return value;
}

std::string GetText(HKEY key, const char* name) {
    DWORD size = 0;
    if (RegQueryValueEx(key, name, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return {};
    }
    std::string text(size, '\0');
    if (RegQueryValueEx(key, name, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
        return {};
    }
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Deletes `path` below HKEY_LOCAL_MACHINE, children first.
bool DeleteKeyTree(const std::string& path) {
    {
        Key key = [&] {
            HKEY open = 0;
            return Key(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &open) == ERROR_SUCCESS
                           ? open
                           : 0);
        }();
        if (!key) {
            return false;
        }
        std::string child;
        // Index 0 is asked for each time, because deleting a child moves the next one to the
        // front; counting up would skip every second child.
        while (RegEnumKey(key.get(), 0, &child) == ERROR_SUCCESS) {
            if (!DeleteKeyTree(path + "\\" + child)) {
                return false;
            }
        }
    }
    return RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

std::string ProgramFolderOf(const std::string& binaryPath) {
    if (const char* home = std::getenv(texts::kHomeVariable); home != nullptr && *home != '\0') {
        return home;
    }
    return std::filesystem::path(binaryPath).parent_path().string();
}

std::string PidFilePath(const std::string& name, const ServiceConfig& config) {
    return ProgramFolderOf(config.binaryPath) + "/" + name + ".pid";
}

// Links under /proc hold resolved paths, so a configured path with a symbolic link or ".." has to
// be resolved before the two can be equal.
std::string Canonical(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

std::string ProcLink(pid_t pid, const char* what) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + what, error);
    if (error) {
        return {};
    }
    std::string text = target.string();
    // Linux adds this suffix when the file was removed or replaced while the process runs; without
    // the cut, a service whose program has been updated would no longer be recognised.
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
        text.resize(text.size() - kDeleted.size());
    }
    return text;
}

// True while `pid` has not ended; a process that has ended but is not yet reaped counts as ended.
bool ProcessAlive(pid_t pid) {
    if (kill(pid, 0) != 0 && errno != EPERM) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The program name stands in parentheses and may itself hold spaces and ')', so the last ')'
    // counts: in "42 (a) b) Z 1" the state is the character two places after it, Z for a zombie.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::optional<pid_t> ReadPidFile(const std::string& path) {
    std::ifstream file(path);
    long pid = 0;
    // A pid of 0 or below would make kill() address process groups, and 1 is init, so such a file
    // counts as having no pid.
    if (!(file >> pid) || pid <= 1) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// The pid of the running service, checked against its program and program folder.
std::optional<pid_t> RunningPid(const std::string& name, const ServiceConfig& config) {
    auto pid = ReadPidFile(PidFilePath(name, config));
    if (!pid || !ProcessAlive(*pid)) {
        return std::nullopt;
    }
    // A pid file can outlive its process and the number can pass to another one, so the program
    // must match. The working directory tells apart two program folders that run the same binary.
    if (ProcLink(*pid, "exe") != Canonical(config.binaryPath) ||
        ProcLink(*pid, "cwd") != Canonical(ProgramFolderOf(config.binaryPath))) {
        return std::nullopt;
    }
    return pid;
}

bool WritePidFile(const std::string& path, pid_t pid) {
    std::ofstream file(path, std::ios::trunc);
    file << pid << '\n';
    return static_cast<bool>(file);
}

// Runs the program as a daemon with `readyFd` left open for it. Everything the child needs is made
// before the fork, because only async-signal-safe calls are allowed between fork and exec.
pid_t SpawnDaemon(const std::string& binaryPath, int readyFd) {
    std::vector<std::string> environment;
    // An inherited ready variable is left out so that the new one is the sole entry. The '=' is
    // tested as well, so a variable whose name merely begins the same way is kept.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, texts::kReadyFdVariable, std::strlen(texts::kReadyFdVariable)) != 0 ||
            (*entry)[std::strlen(texts::kReadyFdVariable)] != '=') {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(std::string(texts::kReadyFdVariable) + "=" + std::to_string(readyFd));
    std::vector<char*> envp;
    // Pointers are taken once the list is complete, because growing it could move the strings.
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = binaryPath;
    char* argv[] = {program.data(), nullptr};

    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // A blocked signal stays blocked across execve(), so the mask is emptied; a daemon that
    // inherited a blocked SIGTERM would not react to StopService().
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // If one of the first three descriptors was closed, open() may return it, and closing it
        // would undo the redirection.
        if (null > 2) {
            close(null);
        }
    }
    // StartService() makes the pipe close-on-exec, so that other programs started meanwhile do not
    // inherit it; the flag is lifted here, in the child alone.
    int flags = fcntl(readyFd, F_GETFD);
    fcntl(readyFd, F_SETFD, flags & ~FD_CLOEXEC);
    // execve() returns only on failure. _exit() then skips the exit handlers and buffers copied
    // from the parent, and the pipe closes, which AwaitReady() sees as end of file.
    execve(program.c_str(), argv, envp.data());
    _exit(127);
}

// Waits for the daemon's ready byte. True when it came; false on end of file, error or time-out.
LONG AwaitReady(int readFd, pid_t child, DWORD timeoutMs) {
    // The deadline is fixed once, so interruptions do not lengthen the wait: with 5000 ms and a
    // signal after 1200, the next poll gets 3800.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        pollfd watch{readFd, POLLIN, 0};
        int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        char byte = 0;
        ssize_t got = read(readFd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 1) {
            return ERROR_SUCCESS;
        }
        // The daemon closed the pipe without a word: it has ended or is ending. Reap it when it has,
        // so that it leaves no zombie behind while this process lives on.
        waitpid(child, nullptr, WNOHANG);
        return ERROR_PROCESS_ABORTED;
    }
}

}  // namespace

std::string ServiceKeyPath(const std::string& name) {
    return texts::kServicesKey + name;
}

LONG CreateService(const std::string& name, const ServiceConfig& config) {
    // A backslash would name a key below another service's key.
    if (name.empty() || name.find('\\') != std::string::npos) {
        return Answer(ERROR_INVALID_PARAMETER);
    }
    if (OpenServiceKey(name, false)) {
        return Answer(ERROR_SERVICE_EXISTS);
    }
    RegistryTransaction transaction;
    HKEY created = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), KEY_ALL_ACCESS, &created) !=
        ERROR_SUCCESS) {
        return Answer(ERROR_ACCESS_DENIED);
    }
    Key key(created);
    bool written = SetDword(key.get(), texts::kTypeValue, config.serviceType) &&
                   SetDword(key.get(), texts::kStartValue, config.startType) &&
                   SetDword(key.get(), texts::kErrorControlValue, config.errorControl) &&
                   SetText(key.get(), texts::kImagePathValue, REG_EXPAND_SZ, config.binaryPath) &&
                   SetText(key.get(), texts::kDisplayNameValue, REG_SZ, config.displayName) &&
                   SetText(key.get(), texts::kObjectNameValue, REG_SZ, config.account);
    if (!written || !transaction.Commit()) {
        return Answer(ERROR_ACCESS_DENIED);
    }
    return Answer(ERROR_SUCCESS);
}

LONG QueryServiceConfig(const std::string& name, ServiceConfig* config) {
    // An empty name would give the path shared by all services, and DeleteService() relies on this
    // test before it deletes a tree. A null config asks only whether the service exists.
    if (name.empty() || name.find('\\') != std::string::npos) {
        return Answer(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    Key key = OpenServiceKey(name, false);
    if (!key) {
        return Answer(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    if (config != nullptr) {
        config->serviceType = GetDword(key.get(), texts::kTypeValue, SERVICE_WIN32_OWN_PROCESS);
        config->startType = GetDword(key.get(), texts::kStartValue, SERVICE_DEMAND_START);
        config->errorControl = GetDword(key.get(), texts::kErrorControlValue, SERVICE_ERROR_NORMAL);
        config->binaryPath = GetText(key.get(), texts::kImagePathValue);
        config->displayName = GetText(key.get(), texts::kDisplayNameValue);
        config->account = GetText(key.get(), texts::kObjectNameValue);
    }
    return Answer(ERROR_SUCCESS);
}

LONG ChangeServiceType(const std::string& name, DWORD serviceType) {
    if (QueryServiceConfig(name, nullptr) != ERROR_SUCCESS) {
        return Answer(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    Key key = OpenServiceKey(name, true);
    if (!key || !SetDword(key.get(), texts::kTypeValue, serviceType)) {
        return Answer(ERROR_ACCESS_DENIED);
    }
    return Answer(ERROR_SUCCESS);
}

// Only the registry key goes: a running process stays, and StopService() no longer finds it by
// name, so the service has to be stopped first.
LONG DeleteService(const std::string& name) {
    if (QueryServiceConfig(name, nullptr) != ERROR_SUCCESS) {
        return Answer(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    RegistryTransaction transaction;
    if (!DeleteKeyTree(ServiceKeyPath(name)) || !transaction.Commit()) {
        return Answer(ERROR_ACCESS_DENIED);
    }
    return Answer(ERROR_SUCCESS);
}

bool IsServiceRunning(const std::string& name) {
    ServiceConfig config;
    return QueryServiceConfig(name, &config) == ERROR_SUCCESS && RunningPid(name, config).has_value();
}

LONG StartService(const std::string& name, DWORD timeoutMs) {
    ServiceConfig config;
    if (QueryServiceConfig(name, &config) != ERROR_SUCCESS) {
        return Answer(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    if (RunningPid(name, config)) {
        return Answer(ERROR_SERVICE_ALREADY_RUNNING);
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return Answer(ERROR_ACCESS_DENIED);
    }
    pid_t child = SpawnDaemon(config.binaryPath, pipeFds[1]);
    // The parent's copy of the write end has to go, or the read end would never report end of file
    // when the daemon dies.
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        return Answer(ERROR_ACCESS_DENIED);
    }
    const std::string pidFile = PidFilePath(name, config);
    // Written before the wait, so that a service that is still starting can already be found.
    WritePidFile(pidFile, child);
    LONG result = AwaitReady(pipeFds[0], child, timeoutMs);
    close(pipeFds[0]);
    // After a time-out the process may still be coming up, so its pid file stays; it is removed
    // only when the pipe ended without the ready byte.
    if (result == ERROR_PROCESS_ABORTED) {
        std::error_code ignored;
        std::filesystem::remove(pidFile, ignored);
    }
    return Answer(result);
}

LONG StopService(const std::string& name, DWORD timeoutMs) {
    ServiceConfig config;
    if (QueryServiceConfig(name, &config) != ERROR_SUCCESS) {
        return Answer(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    auto pid = RunningPid(name, config);
    if (!pid) {
        return Answer(ERROR_SERVICE_NOT_ACTIVE);
    }
    if (kill(*pid, SIGTERM) != 0) {
        return Answer(ERROR_ACCESS_DENIED);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ProcessAlive(*pid)) {
        // A time-out leaves the signal sent and the pid file in place, so a later call can find
        // the process and wait again.
        if (std::chrono::steady_clock::now() >= deadline) {
            return Answer(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        // The process is not our child, so there is nothing to wait on but its disappearance.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ignored;
    std::filesystem::remove(PidFilePath(name, config), ignored);
    return Answer(ERROR_SUCCESS);
}

}  // namespace kelvane
