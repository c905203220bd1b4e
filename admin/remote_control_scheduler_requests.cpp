// The administration requests on the scheduler (codes 150 to 152).
//
// A scheduler from the client is read whole into a scratch scheduler first; the live one is then
// loaded from the same bytes, so that a frame that does not parse (reply 4) changes nothing.

#include <charconv>

#include "admin/admin_texts.h"
#include "admin/remote_control_session.h"
#include "admin/scheduler.h"
#include "engine/engine_context.h"
#include "foundation/archive.h"

namespace kelvane {

namespace {

// The event Id that `text` writes in decimal digits only; false for anything else.
bool ParseEventId(const std::string& text, DWORD& id) {
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    return error == std::errc() && stop == end;
}

}  // namespace

bool CRemoteControlSession::ProcessSchedulerRequest(const CKVRCPMessage& request) {
    switch (request.m_Code) {
        case kRequestSendScheduler:
            SendObject(theScheduler);
            return true;
        case kRequestUpdateScheduler:
            UpdateScheduler();
            return true;
        case kRequestRunScheduleEvent: {
            // Runs in this session's thread, as the request's replies wait for it.
            DWORD id = 0;
            if (ParseEventId(request.m_String1, id)) {
                theScheduler.ForceEvent(CScheduler::KeyOf(id));
            }
            return true;
        }
        default:
            return false;
    }
}

void CRemoteControlSession::UpdateScheduler() {
    CScheduler scratch;
    const std::vector<BYTE> payload = ReceiveParsed(scratch);
    CArchive ar(payload);
    theScheduler.Serialize(ar);
    theScheduler.WriteLog(CScheduler::kLogConfigChanged, "%s", "");
    if (TheEngineContext().IsAutoSaveEnabled()) {
        theScheduler.SaveToRegistry(admin_texts::kSchedulerKey);
    }
}

}  // namespace kelvane
