#pragma once
// The engine as the socket class's host resolver: X1Socket's connects resolve through the engine's
// ResolveHostOrThrow, so they use the name cache too. Only the process's engine (theEngine)
// installs itself, from its construction before main to its destruction; other engines (tests)
// leave the installed resolver alone.

#include <string>

#include "foundation/socket_name_services.h"

namespace kelvane {

class CKelvaneEngine;

class EngineHostResolver final : public SocketHostResolver {
  public:
    explicit EngineHostResolver(CKelvaneEngine& engine);
    ~EngineHostResolver() override;
    EngineHostResolver(const EngineHostResolver&) = delete;
    EngineHostResolver& operator=(const EngineHostResolver&) = delete;

    DWORD ResolveHostOrThrow(const std::string& host) override;

  private:
    CKelvaneEngine& m_Engine;
    bool m_Installed = false;
};

}  // namespace kelvane
