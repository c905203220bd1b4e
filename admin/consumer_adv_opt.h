#pragma once
// CConsumerAdvOpt: the consumer options (engine/consumer_options.h) as the administration client and
// the registry see them. Built with the construction values 0, 1, 1, 1.
//
// Registry form, below the key given ("ConsumerOptions"): "EnableDebugLogging", "EnableDHCP",
// "EnableDNS", "EnableWRP", each a REG_DWORD that loads as 0 when missing. Archive form:
// EnableDebugLogging, EnableDHCP, EnableDNS as 32-bit values; EnableWRP is not in it, so that the
// administration client neither sees nor changes it.
//
// Threads: an instance belongs to its user (a request's scratch copy); the engine keeps the live
// values.

#include <string>

#include "engine/consumer_options.h"
#include "foundation/object.h"

namespace kelvane {

class CConsumerAdvOpt : public CObject {
    KELVANE_DECLARE_DYNCREATE(CConsumerAdvOpt)

  public:
    CConsumerAdvOpt() = default;
    explicit CConsumerAdvOpt(const ConsumerOptions& options) : m_Options(options) {}

    // Throws CArchiveException.
    void Serialize(CArchive& ar) override;
    void LoadFromRegistry(const std::string& keyPath);
    void SaveToRegistry(const std::string& keyPath) const;

    ConsumerOptions m_Options;
};

}  // namespace kelvane
