#pragma once
// The failure rule shared by the Serialize of the collections and the typed values: whatever an
// archive operation or an element throws is caught and recorded on the archive, and Serialize returns
// normally. What was read before the failure stays; the caller sees the failure through
// CArchive::HasFailed.

#include <exception>

#include "foundation/archive.h"

namespace kelvane {

template <class Body>
void SerializeRecordingFailure(CArchive& ar, Body&& body) {
    try {
        body();
    } catch (const CArchiveException& e) {
        ar.MarkFailed(e);
    } catch (const std::exception& e) {
        ar.MarkFailed(CArchiveException(CArchiveException::Cause::ElementFailed, e.what()));
    } catch (...) {
        ar.MarkFailed(CArchiveException(CArchiveException::Cause::ElementFailed, "unknown exception"));
    }
}

}  // namespace kelvane
