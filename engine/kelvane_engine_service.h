#pragma once
// The engine's service: "KelvaneEngine", shown as "Varn Kelvane Engine". Its Run holds the program
// folder's single-instance lock "KelvaneEngineApp", starts theEngine and waits in one-second steps
// until the stop control arrives.

#include "engine/nt_service.h"

namespace kelvane {

inline constexpr const char* kEngineServiceName = "KelvaneEngine";
inline constexpr const char* kEngineDisplayName = "Varn Kelvane Engine";
inline constexpr const char* kInstanceLockName = "KelvaneEngineApp";

class CKelvaneEngineService : public CNTService {
  public:
    CKelvaneEngineService();

    void Run() override;
    bool OnInit() override;
    // Both stop the engine without ending the process.
    void OnStop() override;
    void OnShutdown() override;
    bool OnUserControl(DWORD control) override;

  private:
    void ResetInteractiveType();
};

}  // namespace kelvane
