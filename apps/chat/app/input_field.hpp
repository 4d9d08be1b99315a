#pragma once

// The text fields of the view (composers, the message editor, the rename field) are the
// toolkit's text input.

#include <orvu_ui/text_input.hpp>

namespace chat {

using InputField = orvu_ui::TextInput;

}  // namespace chat
