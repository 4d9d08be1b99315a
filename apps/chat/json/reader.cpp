#include "apps/chat/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvu::json {

namespace {

// Builds our Value from the parser's events. Unlike the parser's own DOM it keeps every
// member, so a field given twice stays visible to the decoders, and it stops at max_depth
// instead of following the input down.
class TreeBuilder {
  public:
    using Json = nlohmann::json;

    bool null() { return add(Value(nullptr)); }
    bool boolean(bool value) { return add(Value(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Value(static_cast<std::int64_t>(value))); }
    bool number_unsigned(Json::number_unsigned_t value) {
        return add(Value(static_cast<std::uint64_t>(value)));
    }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Value(value)); }
    bool string(Json::string_t& value) { return add(Value(std::move(value))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value(Value::Object{})); }
    bool key(Json::string_t& name) {
        m_open.back().as_object().push_back(Member{std::move(name), Value()});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Value::Array{})); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(describe(error.what()));
    }

    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }
    Value take_root() { return std::move(m_root); }

  private:
    bool open(Value container) {
        if (m_open.size() >= max_depth)
            return fail("JSON nested deeper than " + std::to_string(max_depth) + " levels");
        m_open.push_back(std::move(container));
        return true;
    }

    bool close() {
        Value done = std::move(m_open.back());
        m_open.pop_back();
        return add(std::move(done));
    }

    bool add(Value value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return true;
        }
        Value& parent = m_open.back();
        if (parent.is_array())
            parent.as_array().push_back(std::move(value));
        else
            parent.as_object().back().value = std::move(value);
        return true;
    }

    bool fail(std::string message) {
        if (!m_error) m_error = std::move(message);
        return false;
    }

    // The parser's text reads "[json.exception.parse_error.101] parse error at line 1,
    // column 4: syntax error …; last read: '…'". The bracketed id means nothing to a user and
    // the echoed input may hold bytes that are not UTF-8, so both are dropped.
    static std::string describe(std::string_view text) {
        if (auto close_bracket = text.find("] ");
            !text.empty() && text.front() == '[' && close_bracket != text.npos)
            text.remove_prefix(close_bracket + 2);
        if (auto last_read = text.find("; last read"); last_read != text.npos)
            text = text.substr(0, last_read);
        return std::string(text);
    }

    std::vector<Value> m_open;
    Value m_root;
    std::optional<std::string> m_error;
};

}  // namespace

Result<Value> parse(std::string_view text) {
    // The parser takes a NUL byte for the end of the input and would accept whatever follows
    // it; JSON allows no raw NUL anywhere, so it is refused up front.
    if (auto nul = text.find('\0'); nul != text.npos) {
        std::string_view before = text.substr(0, nul);
        std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        std::size_t line_start = before.rfind('\n');
        std::size_t column = line_start == before.npos ? nul + 1 : nul - line_start;
        return Error::from("parse error at line " + std::to_string(line) + ", column " +
                           std::to_string(column) + ": syntax error - NUL byte in JSON text");
    }
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& failure) {
        return Error::from(std::string("JSON could not be read: ") + failure.what());
    }
    if (!ok || builder.error()) return Error::from(builder.error().value_or("JSON could not be read"));
    return builder.take_root();
}

}  // namespace orvu::json
