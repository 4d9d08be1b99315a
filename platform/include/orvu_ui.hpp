#pragma once

// The UI toolkit: window and event loop, painting and text, widgets, images, persistence of
// the workspace document, screenshot frames, the text catalog. The application sees the
// toolkit only through the headers included here.

#include "orvu_ui/avatar.hpp"
#include "orvu_ui/i18n.hpp"
#include "orvu_ui/launch.hpp"
#include "orvu_ui/persist.hpp"
#include "orvu_ui/text_case.hpp"
#include "orvu_ui/widget.hpp"
