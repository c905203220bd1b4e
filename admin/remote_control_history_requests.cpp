// The administration requests on the history table's settings (codes 160 and 161).

#include "admin/admin_texts.h"
#include "admin/history_database.h"
#include "admin/remote_control_session.h"
#include "engine/engine_context.h"
#include "foundation/archive.h"
#include "platform/directory_path.h"

namespace kelvane {

bool CRemoteControlSession::ProcessHistoryRequest(const CKVRCPMessage& request) {
    switch (request.m_Code) {
        case kRequestSendHistorySettings:
            SendObject(theHistoryDatabase);
            return true;
        case kRequestUpdateHistorySettings:
            UpdateHistorySettings();
            return true;
        default:
            return false;
    }
}

void CRemoteControlSession::UpdateHistorySettings() {
    CHistoryDatabase scratch;
    const std::vector<BYTE> payload = ReceiveParsed(scratch);
    // The engine writes its table there as root: only a real folder named plainly, never one reached
    // through a link or by climbing out of another.
    if (!IsPlainDirectoryPath(scratch.GetSettings().m_Path)) {
        throw RcpRequestFailure();
    }
    CArchive ar(payload);
    theHistoryDatabase.Serialize(ar);
    if (TheEngineContext().IsAutoSaveEnabled()) {
        theHistoryDatabase.SaveSettings(admin_texts::kHistoryKey);
    }
}

}  // namespace kelvane
