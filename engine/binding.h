#pragma once
// CBinding: one listening socket of a service on one interface.
//
// State: 0 listening, 1 not started or stopped (the state of a new binding), 2 failed; the service
// moves it (engine/service.h). The socket is closed when the binding goes.
//
// Registry form: the interface's, below the same key path. Archive form: State (32 bits), then the
// interface's archive form.
//
// Threads: the owning service's Bindings lock guards the binding; its socket is used by the thread
// that opened it.

#include <string>

#include "engine/interface.h"
#include "foundation/lockable_map.h"
#include "foundation/object.h"
#include "foundation/x1_socket.h"

namespace kelvane {

class CBinding : public CObject {
    KELVANE_DECLARE_DYNCREATE(CBinding)

  public:
    static constexpr DWORD kListening = 0;
    static constexpr DWORD kStopped = 1;
    static constexpr DWORD kFailed = 2;

    CBinding() = default;
    explicit CBinding(const CInterface& iface) { m_Interface.Copy(iface); }
    CBinding(const CBinding&) = delete;
    CBinding& operator=(const CBinding&) = delete;

    // Throws CArchiveException when the archive fails.
    void Serialize(CArchive& ar) override;
    virtual void SaveToRegistry(const std::string& keyPath) const { m_Interface.SaveToRegistry(keyPath); }
    virtual void LoadFromRegistry(const std::string& keyPath) { m_Interface.LoadFromRegistry(keyPath); }

    X1Socket m_Socket;
    DWORD m_State = kStopped;
    CInterface m_Interface;
};

// A service's bindings keyed by interface name; loading accepts only bindings.
class CBindingMap : public CLockableMap {
  protected:
    const CRuntimeClass& ElementBaseClass() const override { return CBinding::RuntimeClass(); }
};

}  // namespace kelvane
