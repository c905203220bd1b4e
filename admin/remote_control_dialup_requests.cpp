// The administration requests on the dial-up manager and the consumer options (codes 60 to 63, 170
// and 171).
//
// As with the other requests, a form from the client is read whole into a scratch object before
// anything changes; a form that does not parse gets reply 4 and changes nothing. A dial or hang-up
// names its profile to the dialer's thread, which looks it up again when it takes the request: a
// later upload may have removed the profile meanwhile.

#include <memory>
#include <mutex>

#include "admin/admin_texts.h"
#include "admin/consumer_adv_opt.h"
#include "admin/rcp_frame_link.h"
#include "admin/remote_control_session.h"
#include "engine/dialer_control.h"
#include "engine/engine_context.h"
#include "engine/service.h"
#include "engine/service_manager.h"
#include "foundation/archive.h"

namespace kelvane {

namespace texts = admin_texts;

namespace {

constexpr DWORD kDNSServiceType = 9;
constexpr DWORD kDHCPServiceType = 14;
// Request 63's second text, read strictly: any other text does nothing.
constexpr const char* kHangUp = "0";
constexpr const char* kDial = "1";

// Switches the service on (enabled and started, unless it runs already) or off (stopped and disabled).
void SwitchService(CService* service, bool on) {
    if (service == nullptr) {
        return;
    }
    if (on) {
        service->m_Enabled = 1;
        // A second listen on a running service would fail and leave it in State 2.
        if (service->GetState() != CService::kStarted) {
            service->Start();
        }
        return;
    }
    service->Stop();
    service->m_Enabled = 0;
}

}  // namespace

bool CRemoteControlSession::ProcessDialUpRequest(const CKVRCPMessage& request) {
    DialerControl* dialer = TheDialerControl();
    switch (request.m_Code) {
        case kRequestSendDialer:
            if (dialer != nullptr) {
                dialer->RefreshPhonebookEntries();
                SendPayload(dialer->WriteAdministrationForm(false));
            }
            return true;
        case kRequestUploadDialer:
        case kRequestModifyDialer:
            UploadDialer();
            return true;
        case kRequestDialOrHangUp:
            DialOrHangUp(request);
            return true;
        case kRequestSendConsumerOptions:
            SendObject(CConsumerAdvOpt(TheEngineContext().GetConsumerOptions()));
            return true;
        case kRequestUpdateConsumerOptions:
            UpdateConsumerOptions();
            return true;
        default:
            return false;
    }
}

void CRemoteControlSession::UploadDialer() {
    DialerControl* dialer = TheDialerControl();
    if (dialer == nullptr) {
        ReceiveFrame(m_ClientSocket);  // read and dropped, so that the stream stays in step
        return;
    }
    std::unique_ptr<CObject> scratch = dialer->MakeScratchForm();
    const std::vector<BYTE> payload = ReceiveParsed(*scratch);
    dialer->LoadAdministrationForm(payload);
    dialer->OpenLogFile();
    if (TheEngineContext().IsAutoSaveEnabled()) {
        dialer->SaveSettings();
    }
}

void CRemoteControlSession::DialOrHangUp(const CKVRCPMessage& request) {
    DialerControl* dialer = TheDialerControl();
    if (dialer == nullptr || (request.m_String2 != kDial && request.m_String2 != kHangUp)) {
        return;
    }
    try {
        // Returns at once; an unknown profile posts nothing.
        dialer->PostRequest(request.m_String2 == kDial, request.m_String1);
    } catch (...) {
        // The request ends as done whatever the post met.
    }
}

void CRemoteControlSession::UpdateConsumerOptions() {
    EngineContext& engine = TheEngineContext();
    CConsumerAdvOpt scratch;
    const std::vector<BYTE> payload = ReceiveParsed(scratch);
    // Read over the current values, so that EnableWRP, which the form lacks, stays as it was.
    CConsumerAdvOpt options(engine.GetConsumerOptions());
    CArchive ar(payload);
    options.Serialize(ar);
    engine.SetConsumerOptions(options.m_Options);
    if (engine.IsAutoSaveEnabled()) {
        options.SaveToRegistry(texts::kConsumerOptionsKey);
    }
    engine.OpenDebugLog();
    CServiceManager* services = engine.GetServiceManager();
    if (services == nullptr) {
        return;
    }
    // An exception here reaches OnRead, which answers reply 4: the switch did not take place.
    std::lock_guard lock(*services);
    SwitchService(services->FindServiceByType(kDHCPServiceType), options.m_Options.m_EnableDHCP != 0);
    SwitchService(services->FindServiceByType(kDNSServiceType), options.m_Options.m_EnableDNS != 0);
}

}  // namespace kelvane
