/*
 * Holds three grants (read, workspace write and realtime media) as an immutable value. with
 * returns a changed copy and leaves the original untouched. check answers a single request and
 * applies the rule that writing also needs reading.
 */
#include "orvu_ui/permission.hpp"

namespace orvu_ui {

PermissionContext PermissionContext::with(PermissionRequest request, bool granted) const {
    // Works on a copy, so contexts that were already handed out never change.
    PermissionContext copy = *this;
    switch (request) {
        case PermissionRequest::Read:
            copy.m_read = granted;
            break;
        case PermissionRequest::WorkspaceWrite:
            copy.m_write = granted;
            break;
        case PermissionRequest::RealtimeMedia:
            copy.m_media = granted;
            break;
    }
    return copy;
}

bool PermissionContext::check(PermissionRequest request) const {
    switch (request) {
        case PermissionRequest::Read:
            return m_read;
        case PermissionRequest::WorkspaceWrite:
            // Changing what one cannot see makes no sense, so writing needs reading too.
            return m_write && m_read;
        case PermissionRequest::RealtimeMedia:
            return m_media;
    }
    // Reached only by an enum value outside the listed cases, which is then denied.
    return false;
}

}  // namespace orvu_ui
