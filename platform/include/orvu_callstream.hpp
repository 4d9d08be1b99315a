#pragma once

// The call-stream library: H.264 encoding and decoding of call video, and the sender and
// receiver of a shared screen's stream. Declarations arrive with calls; nothing in the
// application calls into it yet.

namespace orvu_callstream {}  // namespace orvu_callstream
