// The engine's start-up and end steps of its system information, echo and interface table.

#include "engine/engine_steps.h"
#include "engine/kelvane_engine.h"

namespace kelvane {

void EngineSteps::ReadOperatingSystemVersion() {
    Engine().SysInfo().ReadOSVersion();
}

void EngineSteps::LoadIcmp() {
    Engine().LoadIcmp();
}

void EngineSteps::BuildInterfaceTable() {
    Engine().BuildInterfaceTable();
}

void EngineSteps::FreeIcmp() {
    Engine().FreeIcmp();
}

}  // namespace kelvane
