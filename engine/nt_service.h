#pragma once
// A service of the service control manager: installs and removes itself, answers the command line,
// runs under the dispatcher and writes to the event log under its service name.
//
// One object per process (the constructor makes it the process's service object, which the static
// ServiceMain and Handler reach). Threads: the command line and RunDispatcher on the main thread,
// which becomes the dispatcher; ServiceMain, Initialize and Run on the service thread; Handler and the
// On* controls on the dispatcher thread. Nothing here throws.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/event_log.h"
#include "platform/service_dispatcher.h"

namespace kelvane {

class CNTService {
  public:
    CNTService(const char* serviceName, const char* displayName);
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    // The service's work; returns when the service is to stop.
    virtual void Run();
    // False makes the service stop before Run.
    virtual bool OnInit();
    virtual void OnStop();
    virtual void OnInterrogate();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();
    // False: the control is a bad request.
    virtual bool OnUserControl(DWORD control);

    // Handles the switch in argv[1]. False when there is none; true when one was handled, also an
    // invalid one, after which the process ends. Console text goes to `out`.
    bool HandleCommandLine(int argc, char** argv, std::FILE* out = stdout);

    bool IsServiceInstalled();
    bool InstallService();
    bool RemoveService();

    // Reports message `messageId` of the event-log table with up to three insertion strings.
    void WriteEventLog(WORD type, DWORD messageId, const char* text1 = nullptr, const char* text2 = nullptr,
                       const char* text3 = nullptr);
    // A free-text line (message kMessageText).
    void WriteEventLogText(WORD type, const std::string& text);

    // Runs the service under the dispatcher; answers once it has stopped.
    bool RunDispatcher();

    static void ServiceMain(DWORD argc, char** argv);
    static void Handler(DWORD control);

    void SetStatus(DWORD state);
    bool Initialize();
    // A trace line "[<service>](<thread id>): <message>", at most 1024 bytes, for a debugger.
    void TraceMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const std::string& ServiceName() const { return m_ServiceName; }
    const std::string& DisplayName() const { return m_DisplayName; }
    SERVICE_STATUS Status() const;
    bool IsRunning() const { return m_IsRunning; }

  protected:
    std::string m_ServiceName;
    std::string m_DisplayName;
    // Guards the status record and the event source, which the service and dispatcher threads share.
    mutable std::mutex m_Mutex;
    SERVICE_STATUS_HANDLE m_StatusHandle = 0;
    SERVICE_STATUS m_Status;
    // Written by Handler on the dispatcher thread, polled by Run on the service thread.
    std::atomic<bool> m_IsRunning{false};
    EventSourceHandle m_EventSource = 0;

  private:
    void HandleVersion(std::FILE* out);
    void HandleInstall(std::FILE* out);
    void HandleStop(std::FILE* out);
    void HandleStart(std::FILE* out);
    void HandleClean(std::FILE* out);
    void HandleRemove(std::FILE* out);

    static CNTService* s_Instance;
};

}  // namespace kelvane
