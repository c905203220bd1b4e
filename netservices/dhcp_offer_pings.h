#pragma once
// DHCPOfferPings: the ICMP echoes of one lease offer. An offer decides under the configuration's
// locks, and an echo may wait for a second, so the decision never pings: when it needs to know
// whether an address answers that it has not asked about, it throws PingPending; the offer then
// releases its locks, sends that one echo, and decides again with the answer known. At most
// kMaxPings addresses are pinged for one offer; beyond them an address counts as answering (in use),
// so that a large scope whose addresses all answer cannot hold the server for hours.
//
// Threads: one offer on one thread.

#include <cstddef>
#include <map>

#include "engine/engine_context.h"
#include "platform/win_types.h"

namespace kelvane {

class DHCPOfferPings {
  public:
    static constexpr std::size_t kMaxPings = 8;

    // Thrown by Answers for an address not yet pinged.
    struct PingPending {
        DWORD m_Address;
    };

    // Whether `address` (host order) answered its echo. Throws PingPending when it has not been
    // pinged yet and the limit is not reached.
    bool Answers(DWORD address) const {
        if (const auto found = m_Answers.find(address); found != m_Answers.end()) {
            return found->second;
        }
        if (m_Answers.size() >= kMaxPings) {
            return true;
        }
        throw PingPending{address};
    }

    // Sends the echo; only with no lock of the configuration or the lease table held.
    void Ping(DWORD address) { m_Answers[address] = TheEngineContext().Ping(address); }

    std::size_t GetPingCount() const { return m_Answers.size(); }

  private:
    std::map<DWORD, bool> m_Answers;
};

}  // namespace kelvane
