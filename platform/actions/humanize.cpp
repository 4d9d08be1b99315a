/*
 * Turns an action's JSON payload into a short human label, such as the label shown for an action
 * that has none. A SAX reader walks the text once and records only the top-level shape: whether it
 * is an object, how many members sit directly inside it, and the bare string or single key it
 * found. humanize_identifier accepts only a plain string or a one-member object. It passes that
 * name to words_of, which splits camel case and separators into lower-case words with a capital
 * first letter. Every other input, including malformed or overly deep JSON, yields "Update".
 */
#include <nlohmann/json.hpp>

#include "orvu_actions.hpp"

namespace orvu_actions::context {

namespace {

// Reads only the outer shape of a JSON value: a string, or an object with exactly one
// member. Nesting is followed without building anything, so any input is cheap.
class ShapeReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Only a string at depth 0 or a key at depth 1 is stored; values nested deeper never reach it.
    // With several top-level members it holds the last key, but the member count then rules it
    // out.
    std::optional<std::string> name;  // the string, or the single member's key
    // Counts keys seen at depth 1, so for {"A":1,"B":2} it ends at 2 and the input is refused.
    size_t top_level_members = 0;
    // Set only when the outermost value opens an object; an object inside a top-level array leaves
    // it false.
    bool top_is_object = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    // Only a top-level string is kept, so for ["SendMessage"] the string at depth 1 is ignored and
    // name stays empty.
    bool string(string_t& value) override {
        if (m_depth == 0) name = value;
        return true;
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        if (m_depth == 0) top_is_object = true;
        // Returning false stops sax_parse, which then reports failure. Nesting past 128 levels is
        // therefore refused after 129 opens instead of being walked to the end.
        return ++m_depth <= max_depth;
    }
    bool key(string_t& value) override {
        if (m_depth == 1) {
            ++top_level_members;
            name = value;
        }
        return true;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    // Arrays count toward the same depth limit as objects. A run of '[' characters fails at the
    // 129th one.
    bool start_array(std::size_t) override { return ++m_depth <= max_depth; }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Stopping on any syntax error makes sax_parse return false, which humanize_identifier
        // treats as "Update".
        return false;
    }

  private:
    static constexpr size_t max_depth = 128;
    bool scalar() { return true; }
    size_t m_depth = 0;
};

// Splits an identifier into space-separated lower-case words and capitalises the first letter, for
// example "SendMessage" -> "Send message" and "send_message" -> "Send message". Only ASCII letters
// are case-mapped.
std::string words_of(std::string_view identifier) {
    std::string out;
    for (size_t i = 0; i < identifier.size(); ++i) {
        char c = identifier[i];
        if (c == '_' || c == '-' || c == ' ') {
            // A run of separators collapses into one space, and leading separators add nothing
            // because out is still empty.
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        bool upper = c >= 'A' && c <= 'Z';
        // A capital starts a new word only after a lower-case letter or a digit. "ABC" therefore
        // stays one word and becomes "Abc", not "A b c".
        bool boundary = upper && i > 0 && !out.empty() && out.back() != ' ' &&
                        ((identifier[i - 1] >= 'a' && identifier[i - 1] <= 'z') ||
                         (identifier[i - 1] >= '0' && identifier[i - 1] <= '9'));
        if (boundary) out += ' ';
        // The very first character keeps its case; every later capital is lowered, so "MarkRead"
        // builds "Mark" then " read".
        out += upper && !out.empty() ? static_cast<char>(c - 'A' + 'a') : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

}  // namespace

// sax_parse runs in strict mode, so trailing text after the value also counts as a failure.
std::string humanize_identifier(std::string_view json) {
    ShapeReader reader;
    bool ok =
        nlohmann::json::sax_parse(json.begin(), json.end(), &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
    // An empty object has no member and a plain string leaves top_is_object false, so exactly one
    // of these two shapes can hold.
    bool one_member_object = reader.top_is_object && reader.top_level_members == 1;
    bool plain_string = !reader.top_is_object && reader.name.has_value();
    if (!ok || !(one_member_object || plain_string)) return "Update";
    std::string words = words_of(*reader.name);
    // An empty name, for example the JSON "", or a name made only of separators, gives no words
    // and falls back to "Update".
    return words.empty() ? "Update" : words;
}

}  // namespace orvu_actions::context
