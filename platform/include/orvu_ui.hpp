#pragma once

// The UI toolkit: window and event loop, painting and text, widgets, images, persistence of
// the workspace document, screenshot frames, the text catalog. The application sees the
// toolkit only through the headers included here.

#include "orvu_ui/action_host.hpp"
#include "orvu_ui/avatar.hpp"
#include "orvu_ui/button.hpp"
#include "orvu_ui/clipboard.hpp"
#include "orvu_ui/color.hpp"
#include "orvu_ui/context_menu.hpp"
#include "orvu_ui/event.hpp"
#include "orvu_ui/format.hpp"
#include "orvu_ui/frame_request.hpp"
#include "orvu_ui/geometry.hpp"
#include "orvu_ui/i18n.hpp"
#include "orvu_ui/image.hpp"
#include "orvu_ui/launch.hpp"
#include "orvu_ui/motion.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/permission.hpp"
#include "orvu_ui/persist.hpp"
#include "orvu_ui/presence.hpp"
#include "orvu_ui/shot_frame.hpp"
#include "orvu_ui/surface.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/text_case.hpp"
#include "orvu_ui/text_input.hpp"
#include "orvu_ui/theme.hpp"
#include "orvu_ui/tooltip.hpp"
#include "orvu_ui/widget.hpp"
#include "orvu_ui/window_capture.hpp"
#include "orvu_ui/window_close.hpp"
