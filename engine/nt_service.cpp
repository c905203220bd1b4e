/*
 * Runs a program as a service and offers command-line switches to install, start, stop and remove
 * it. RunDispatcher leads to ServiceMain, which registers Handler, calls Initialize and then stays
 * in Run until a stop control clears m_IsRunning. The dispatcher's callbacks are static and get no
 * object, so they reach the service through s_Instance; the object must exist before RunDispatcher
 * is called and outlive it. m_Mutex guards the status record and the opening of the event source.
 */
#include "engine/nt_service.h"

#include <cstdarg>
#include <cstring>

#include "engine/engine_texts.h"
#include "engine/nt_service_messages.h"
#include "engine/product_version.h"
#include "foundation/config_store.h"
#include "foundation/format.h"
#include "foundation/service_helpers.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/service_control.h"
#include "platform/thread_messages.h"

namespace kelvane {

namespace texts = engine_texts;

// Not owned. The object constructed last is the one that the callbacks serve.
CNTService* CNTService::s_Instance = nullptr;

CNTService::CNTService(const char* serviceName, const char* displayName)
    : m_ServiceName(serviceName), m_DisplayName(displayName) {
    m_Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_Status.dwCurrentState = SERVICE_STOPPED;
    // Stop is the control announced as accepted; by the Windows service rules, interrogate needs
    // no bit here.
    m_Status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    s_Instance = this;
}

CNTService::~CNTService() {
    TraceMessage("CNTService::~CNTService()");
    if (m_EventSource != 0) {
        DeregisterEventSource(m_EventSource);
    }
    // If A and then B were constructed, the pointer names B, and destroying A must leave it alone.
    if (s_Instance == this) {
        s_Instance = nullptr;
    }
}

// Default body for services without their own loop. It polls the flag, so a stop may take up to
// five seconds to be noticed.
void CNTService::Run() {
    TraceMessage("Entering CNTService::Run()");
    while (m_IsRunning) {
        TraceMessage("Sleeping...");
        Sleep(5000);
    }
    TraceMessage("Leaving CNTService::Run()");
}

bool CNTService::OnInit() {
    TraceMessage("CNTService::OnInit()");
    return true;
}

void CNTService::OnStop() {
    TraceMessage("CNTService::OnStop()");
}

void CNTService::OnInterrogate() {
    TraceMessage("CNTService::OnInterrogate()");
}

void CNTService::OnPause() {
    TraceMessage("CNTService::OnPause()");
}

void CNTService::OnContinue() {
    TraceMessage("CNTService::OnContinue()");
}

void CNTService::OnShutdown() {
    TraceMessage("CNTService::OnShutdown()");
}

// Answering false makes Handler log the control as a bad request.
bool CNTService::OnUserControl(DWORD control) {
    TraceMessage("CNTService::OnUserControl(%8.8lXH)", static_cast<unsigned long>(control));
    return false;
}

// Only the first argument is looked at, and its case matters. True means that an argument was
// present, not that the action worked: unknown switches and failed actions answer true as well.
bool CNTService::HandleCommandLine(int argc, char** argv, std::FILE* out) {
    if (argc < 2 || argv[1] == nullptr) {
        return false;
    }
    const std::string option = argv[1];
    if (option == "-v") {
        HandleVersion(out);
    } else if (option == "-i") {
        HandleInstall(out);
    } else if (option == "-stop") {
        HandleStop(out);
    } else if (option == "-start") {
        HandleStart(out);
    } else if (option == "-clean") {
        HandleClean(out);
    } else if (option == "-u") {
        HandleRemove(out);
    } else {
        std::fputs(texts::kInvalidParameter, out);
    }
    std::fflush(out);
    return true;
}

void CNTService::HandleVersion(std::FILE* out) {
    std::fputs(kProductVersionText, out);
    std::fprintf(out, texts::kInstalledQuery, IsServiceInstalled() ? "" : " not");
}

void CNTService::HandleInstall(std::FILE* out) {
    if (IsServiceInstalled()) {
        std::fprintf(out, texts::kAlreadyInstalled, m_DisplayName.c_str());
    } else if (InstallService()) {
        std::fprintf(out, texts::kInstalled, m_DisplayName.c_str());
    } else {
        std::fprintf(out, texts::kInstallFailed, m_DisplayName.c_str(), static_cast<int>(GetLastError()));
    }
}

void CNTService::HandleStop(std::FILE* out) {
    if (!IsServiceInstalled()) {
        std::fprintf(out, texts::kNotInstalled, m_DisplayName.c_str());
    } else if (StopServiceByName(m_ServiceName)) {
        std::fprintf(out, texts::kServiceStopped, m_DisplayName.c_str());
    } else {
        std::fprintf(out, texts::kServiceStopFailed, m_DisplayName.c_str(),
                     static_cast<unsigned>(GetLastError()));
    }
}

void CNTService::HandleStart(std::FILE* out) {
    if (!IsServiceInstalled()) {
        std::fprintf(out, texts::kNotInstalled, m_DisplayName.c_str());
    } else if (StartServiceByName(m_ServiceName)) {
        std::fprintf(out, texts::kServiceStarted, m_DisplayName.c_str());
    } else {
        std::fprintf(out, texts::kServiceStartFailed, m_DisplayName.c_str(),
                     static_cast<unsigned>(GetLastError()));
    }
}

// Each step runs only if the one before it succeeded, so the configuration is kept for as long as
// the service could not be stopped and removed. Success prints nothing.
void CNTService::HandleClean(std::FILE* out) {
    if (!IsServiceInstalled()) {
        std::fprintf(out, texts::kNotInstalled, m_DisplayName.c_str());
    } else if (!StopServiceByName(m_ServiceName)) {
        std::fprintf(out, texts::kCleanStopFailed, m_DisplayName.c_str());
    } else if (!RemoveService()) {
        std::fprintf(out, texts::kCleanRemoveFailed, m_DisplayName.c_str());
    } else {
        // The root names are set first because the delete below names no key of its own.
        ConfigSetRootNames(engine_texts::kCompany, engine_texts::kProduct);
        ConfigDeleteKey(nullptr);
    }
}

void CNTService::HandleRemove(std::FILE* out) {
    if (!IsServiceInstalled()) {
        std::fprintf(out, texts::kNotInstalled, m_DisplayName.c_str());
    } else if (RemoveService()) {
        std::fprintf(out, texts::kRemoved, m_DisplayName.c_str(), ModuleFileName().c_str());
    } else {
        // RemoveService puts the error of the failed delete back, so this prints that error and
        // not one left by the event log.
        std::fprintf(out, texts::kRemoveFailed, m_DisplayName.c_str(), static_cast<int>(GetLastError()));
    }
}

bool CNTService::IsServiceInstalled() {
    return ServiceExists(m_ServiceName);
}

// Registers this executable as a service started on demand, then enters it in the registry as the
// source of its own event log messages.
bool CNTService::InstallService() {
    ServiceConfig config;
    config.serviceType = SERVICE_WIN32_OWN_PROCESS;
    config.startType = SERVICE_DEMAND_START;
    config.errorControl = SERVICE_ERROR_NORMAL;
    config.binaryPath = ModuleFileName();
    config.displayName = m_DisplayName;
    if (CreateService(m_ServiceName, config) != ERROR_SUCCESS) {
        return false;
    }
    const std::string sourceKey = std::string(texts::kEventSourceKey) + m_ServiceName;
    HKEY key = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, sourceKey.c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return false;
    }
    const std::string& path = config.binaryPath;
    // The size counts the terminating zero, as registry strings require: a path of 20 characters
    // is stored as 21 bytes.
    RegSetValueEx(key, "EventMessageFile", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                  static_cast<DWORD>(path.size() + 1));
    // Bit mask of the event types that the source may write: error 1, warning 2 and information 4
    // add up to 7.
    const DWORD types = 7;
    RegSetValueEx(key, "TypesSupported", REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(key);
    // Written last, when the event source has its registry entries.
    WriteEventLog(EVENTLOG_INFORMATION_TYPE, kMessageInstalled, m_ServiceName.c_str());
    return true;
}

bool CNTService::RemoveService() {
    if (DeleteService(m_ServiceName) == ERROR_SUCCESS) {
        WriteEventLog(EVENTLOG_INFORMATION_TYPE, kMessageRemoved, m_ServiceName.c_str());
        return true;
    }
    // Writing the event may change the thread's last error, so the value is saved before and
    // restored after for the caller to print.
    const DWORD error = GetLastError();
    WriteEventLog(EVENTLOG_ERROR_TYPE, kMessageNotRemoved, m_ServiceName.c_str());
    SetLastError(error);
    return false;
}

// Builds the finished text itself: %1 to %3 in the message's format are replaced by the three
// texts, and a null text counts as empty. An unknown message Id writes nothing.
void CNTService::WriteEventLog(WORD type, DWORD messageId, const char* text1, const char* text2,
                               const char* text3) {
    const char* format = ServiceMessageFormat(messageId);
    if (format == nullptr) {
        return;
    }
    EventSourceHandle source = 0;
    {
        // The source is opened on first use and kept until the destructor. A failed attempt leaves
        // 0, so the next message tries again. The handle is copied so that ReportEvent runs
        // outside the mutex.
        std::lock_guard lock(m_Mutex);
        if (m_EventSource == 0) {
            m_EventSource = RegisterEventSource(m_ServiceName);
        }
        source = m_EventSource;
    }
    if (source == 0) {
        return;
    }
    const char* inserts[] = {text1, text2, text3};
    std::string text;
    for (const char* p = format; *p != '\0'; ++p) {
        // "%2" picks inserts[1]. Other uses of "%", such as "%4", are copied as they stand, and a
        // "%" at the very end meets the terminating zero and fails the range test.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '3') {
            const char* insert = inserts[p[1] - '1'];
            text += insert != nullptr ? insert : "";
            ++p;
        } else {
            text += *p;
        }
    }
    ReportEvent(source, type, text);
}

// The text goes in as an insert and not as the format, so a "%1" inside it is written literally.
void CNTService::WriteEventLogText(WORD type, const std::string& text) {
    WriteEventLog(type, kMessageText, text.c_str());
}

// By the Windows contract, this call holds the calling thread until the service has stopped, and
// false means that the dispatcher could not run.
bool CNTService::RunDispatcher() {
    TraceMessage("Calling StartServiceCtrlDispatcher()");
    const bool result = StartServiceCtrlDispatcher(m_ServiceName, &CNTService::ServiceMain);
    TraceMessage("Returned from StartServiceCtrlDispatcher()");
    return result;
}

void CNTService::ServiceMain(DWORD, char**) {
    CNTService* service = s_Instance;
    if (service == nullptr) {
        return;
    }
    service->TraceMessage("Entering CNTService::ServiceMain()");
    {
        std::lock_guard lock(service->m_Mutex);
        service->m_Status.dwCurrentState = SERVICE_START_PENDING;
        // Registration must come before the first SetStatus, which needs this handle. Without a
        // handle no state can be reported, so the method leaves after logging.
        service->m_StatusHandle = RegisterServiceCtrlHandler(service->m_ServiceName, &CNTService::Handler);
    }
    if (service->m_StatusHandle == 0) {
        service->WriteEventLog(EVENTLOG_ERROR_TYPE, kMessageNoControlHandler);
        return;
    }
    if (service->Initialize()) {
        service->m_IsRunning = true;
        {
            std::lock_guard lock(service->m_Mutex);
            // Initialize has stored the last error as the exit code, and that may be a leftover of
            // a call that did no harm. It is cleared so that a normal end reports 0.
            service->m_Status.dwWin32ExitCode = 0;
            service->m_Status.dwCheckPoint = 0;
            service->m_Status.dwWaitHint = 0;
        }
        service->Run();
    }
    // Reported only after Run has returned, because the process may be ended once the service
    // counts as stopped.
    service->SetStatus(SERVICE_STOPPED);
    service->TraceMessage("Leaving CNTService::ServiceMain()");
}

bool CNTService::Initialize() {
    TraceMessage("Entering CNTService::Initialize()");
    // Reported before OnInit, so that a slow start shows as pending.
    SetStatus(SERVICE_START_PENDING);
    const bool initialised = OnInit();
    {
        std::lock_guard lock(m_Mutex);
        // Read directly after OnInit: when it fails, the last error it leaves becomes the exit
        // code sent with SERVICE_STOPPED.
        m_Status.dwWin32ExitCode = GetLastError();
        m_Status.dwCheckPoint = 0;
        m_Status.dwWaitHint = 0;
    }
    if (!initialised) {
        WriteEventLog(EVENTLOG_ERROR_TYPE, kMessageInitFailed);
        SetStatus(SERVICE_STOPPED);
        return false;
    }
    WriteEventLog(EVENTLOG_INFORMATION_TYPE, kMessageStarted);
    SetStatus(SERVICE_RUNNING);
    TraceMessage("Leaving CNTService::Initialize()");
    return true;
}

void CNTService::SetStatus(DWORD state) {
    TraceMessage("CNTService::SetStatus(%lu, %lu)", static_cast<unsigned long>(m_StatusHandle),
                 static_cast<unsigned long>(state));
    // Covers both the change and the report, so two threads calling this method cannot report
    // their states in the wrong order.
    std::lock_guard lock(m_Mutex);
    m_Status.dwCurrentState = state;
    SetServiceStatus(m_StatusHandle, m_Status);
}

SERVICE_STATUS CNTService::Status() const {
    std::lock_guard lock(m_Mutex);
    return m_Status;
}

void CNTService::Handler(DWORD control) {
    CNTService* service = s_Instance;
    if (service == nullptr) {
        return;
    }
    service->TraceMessage("CNTService::Handler(%lu)", static_cast<unsigned long>(control));
    switch (control) {
        case SERVICE_CONTROL_STOP:
            // Order matters: the pending state is reported first, then OnStop does its work, and
            // only then is the flag cleared. CKelvaneEngineService::Run relies on this, as it
            // leaves its loop expecting the engine's stop to be already under way.
            service->SetStatus(SERVICE_STOP_PENDING);
            service->OnStop();
            service->m_IsRunning = false;
            service->WriteEventLog(EVENTLOG_INFORMATION_TYPE, kMessageStopped);
            break;
        case SERVICE_CONTROL_PAUSE:
            service->OnPause();
            break;
        case SERVICE_CONTROL_CONTINUE:
            service->OnContinue();
            break;
        case SERVICE_CONTROL_INTERROGATE:
            service->OnInterrogate();
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            service->OnShutdown();
            break;
        default:
            // User controls start at 128. For 127 the first test is already true, so OnUserControl
            // is not asked and the request is logged as bad; 128 is passed on.
            if (control < 128 || !service->OnUserControl(control)) {
                service->WriteEventLog(EVENTLOG_ERROR_TYPE, kMessageBadRequest);
            }
            break;
    }
    // Every control ends with a report of the current state. For interrogate this is the actual
    // answer, since its base hook only traces.
    const SERVICE_STATUS status = service->Status();
    service->TraceMessage("Updating status (%lu, %lu)", static_cast<unsigned long>(service->m_StatusHandle),
                          static_cast<unsigned long>(status.dwCurrentState));
    // A service that has reported itself stopped meanwhile keeps that state.
    if (status.dwCurrentState != SERVICE_STOPPED) {
        SetServiceStatus(service->m_StatusHandle, status);
    }
}

// Takes a printf format with matching arguments and puts the service name and thread Id in front.
void CNTService::TraceMessage(const char* format, ...) {
    std::string line;
    FormatString(line, "[%s](%lu): ", m_ServiceName.c_str(),
                 static_cast<unsigned long>(GetCurrentThreadId()));
    std::string message;
    va_list args;
    va_start(args, format);
    FormatV(message, format, args);
    va_end(args);
    line += message;
    line += '\n';
    // The limit covers the prefix and the newline too: a line of 1100 characters loses its last
    // 76, newline included.
    if (line.size() > 1024) {
        line.resize(1024);
    }
    OutputDebugString(line);
}

}  // namespace kelvane
