// The log-on page offered instead of a refusal.

#include "www/www_session.h"

namespace kelvane {

void CWWWSession::SendJavaClientPage() {
    Terminate(kEndLogonTemplateMissing);
}

}  // namespace kelvane
