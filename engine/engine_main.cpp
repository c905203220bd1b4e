#include "engine/engine_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine_texts.h"
#include "engine/kelvane_engine_service.h"
#include "engine/language_option.h"
#include "foundation/format.h"
#include "foundation/service_helpers.h"
#include "platform/command_line.h"
#include "platform/heap_tuning.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/program_folder.h"
#include "platform/registry.h"

namespace kelvane {

namespace texts = engine_texts;

namespace {

// The exit status of a start on a configuration store that cannot be read.
constexpr int kExitStoreUnusable = 1;

void Announce(CNTService& service, const char* line) {
    std::printf("%s\n", line);
    service.WriteEventLogText(EVENTLOG_WARNING_TYPE, line);
}

// A service still installed under the display name is an older installation: stop and remove it.
void RemoveOlderInstallation(CNTService& service) {
    const std::string& older = service.DisplayName();
    if (!ServiceExists(older)) {
        return;
    }
    if (!StopServiceByName(older)) {
        Announce(service, texts::kNotStoppedPrevious);
        return;
    }
    service.WriteEventLogText(EVENTLOG_WARNING_TYPE, texts::kStoppedPrevious);
    Announce(service, DeleteServiceByName(older) ? texts::kRemovedPrevious : texts::kNotRemovedPrevious);
}

void EnterProgramFolder(CNTService& service) {
    const std::string folder = ProgramFolder();
    if (folder.empty() || SetCurrentDirectory(folder)) {
        return;
    }
    std::printf(texts::kNoHomeDirectoryConsole, folder.c_str());
    std::string line;
    FormatString(line, texts::kNoHomeDirectory, folder.c_str());
    service.WriteEventLogText(EVENTLOG_ERROR_TYPE, line);
}

// Every step below reads or writes the configuration: a store that cannot be read must not be
// mistaken for an empty one (which would leave the engine running without its services) nor be
// replaced by one.
bool CheckConfigurationStore(CNTService& service) {
    const std::string problem = RegistryStoreProblem();
    if (problem.empty()) {
        return true;
    }
    std::string line;
    FormatString(line, texts::kStoreUnusable, problem.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
    service.WriteEventLogText(EVENTLOG_ERROR_TYPE, line);
    return false;
}

}  // namespace

int EngineMain(int argc, char** argv) {
    // Before any other thread exists: session threads share the heaps they touch.
    TuneHeapForThreadPerConnection();
    // Before anything reads them: relative folders from the environment are taken from the directory
    // the program was started in, and the ready pipe, if any, is kept from child programs.
    PinProgramFolder();
    ProtectReadyMarker();

    // The language resources read "LANGUAGE=" from the process's command line.
    SetProcessCommandLine(argc, argv);
    std::vector<std::string> arguments(argv, argv + argc);
    // The language libraries give the code its meaning; here it only must not be read as a switch.
    TakeLanguageOption(arguments);
    std::vector<char*> rest;
    for (auto& argument : arguments) {
        rest.push_back(argument.data());
    }
    rest.push_back(nullptr);

    // Each connection of a service holds a descriptor; the soft limit is often far below the hard.
    RaiseOpenFileLimit();

    CKelvaneEngineService service;
    if (!CheckConfigurationStore(service)) {
        return kExitStoreUnusable;
    }
    try {
        RemoveOlderInstallation(service);
        EnterProgramFolder(service);
        if (!service.HandleCommandLine(static_cast<int>(arguments.size()), rest.data())) {
            service.WriteEventLogText(EVENTLOG_INFORMATION_TYPE, texts::kStartingEngine);
            service.RunDispatcher();
        }
    } catch (...) {
        service.WriteEventLogText(EVENTLOG_ERROR_TYPE, texts::kMainException);
        return 0;
    }
    return static_cast<int>(service.Status().dwWin32ExitCode);
}

}  // namespace kelvane
