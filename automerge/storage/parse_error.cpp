/*
 * Turns an encoding-layer DecodeError into a ParseError, keeping the error's description followed
 * by " in " and the context.
 */
#include "automerge/storage/parse_error.hpp"

namespace automerge {

ParseError lift(DecodeError error, std::string_view context) {
    // BadChange is also the kind for any error value the switch does not name.
    ParseErrorKind kind = ParseErrorKind::BadChange;
    switch (error) {
        case DecodeError::Incomplete:
            kind = ParseErrorKind::Incomplete;
            break;
        // An overlong number and an out-of-range number both become BadLeb.
        case DecodeError::Overlong:
        case DecodeError::Overflow:
            kind = ParseErrorKind::BadLeb;
            break;
        case DecodeError::BadData:
            kind = ParseErrorKind::BadChange;
            break;
    }
    std::string message = describe(error);
    message.append(" in ").append(context);
    return ParseError{kind, std::move(message)};
}

}  // namespace automerge
