/*
 * Installs itself as the sockets' host resolver only when built for theEngine, and remembers that
 * in m_Installed so that destroying another engine's resolver leaves the installed one alone.
 */
#include "engine/engine_host_resolver.h"

#include "engine/kelvane_engine.h"

namespace kelvane {

EngineHostResolver::EngineHostResolver(CKelvaneEngine& engine) : m_Engine(engine) {
    if (&engine == &theEngine) {
        SetSocketHostResolver(this);
        m_Installed = true;
    }
}

EngineHostResolver::~EngineHostResolver() {
    if (m_Installed) {
        SetSocketHostResolver(nullptr);
    }
}

DWORD EngineHostResolver::ResolveHostOrThrow(const std::string& host) {
    return m_Engine.ResolveHostOrThrow(host);
}

}  // namespace kelvane
