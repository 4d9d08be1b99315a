#pragma once

// What the local user may do in the current workspace. The application asks before every
// gesture that changes shared state, before showing attachments and before using media.

namespace orvu_ui {

enum class PermissionRequest {
    Read,            // see content (attachments included)
    WorkspaceWrite,  // change the workspace document (post, react, edit, manage)
    RealtimeMedia,   // send audio, video and screen share in calls
};

class PermissionContext {
  public:
    // Everything allowed: a local workspace the user owns.
    [[nodiscard]] static PermissionContext permissive() { return PermissionContext(true, true, true); }
    // Reading only: a view-only member.
    [[nodiscard]] static PermissionContext read_only() { return PermissionContext(true, false, false); }
    // Nothing allowed.
    [[nodiscard]] static PermissionContext denied() { return PermissionContext(false, false, false); }

    // A copy with one request granted or refused.
    [[nodiscard]] PermissionContext with(PermissionRequest request, bool granted) const;

    [[nodiscard]] bool check(PermissionRequest request) const;

    bool operator==(const PermissionContext&) const = default;

  private:
    PermissionContext(bool read, bool write, bool media) : m_read(read), m_write(write), m_media(media) {}
    bool m_read;
    bool m_write;
    bool m_media;
};

}  // namespace orvu_ui
