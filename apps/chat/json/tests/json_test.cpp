/*
 * Checks the JSON reader, writer and decoding helpers against exact outputs. Hostile text must
 * fail, error messages must use the standard wording, writer output must parse back, and a small
 * Pair record exercises required, optional and defaulted fields. The table-driven tests wrap each
 * case in SCOPED_TRACE so that a failure names its case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "apps/chat/json/decode.hpp"
#include "apps/chat/json/encode.hpp"
#include "apps/chat/json/reader.hpp"
#include "apps/chat/json/utf8.hpp"
#include "apps/chat/json/writer.hpp"

namespace orvu::json {
namespace {

// Gives the message on failure and nullopt on success, so a false result means the text parsed.
std::optional<std::string> parse_error(std::string_view text) {
    auto result = parse(text);
    if (result.is_error()) return result.error().message;
    return std::nullopt;
}

// nested(3) gives "[[[]]]", which is three levels of arrays.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The cases cover invalid, overlong and surrogate-encoding UTF-8, unpaired surrogate escapes, text
// after the value, raw control characters, an empty or truncated text, and nesting past max_depth.
// The NUL case is built with an explicit length of 3 so that the NUL stays in the text. The
// million unclosed brackets must stop at the depth limit.
TEST(JsonReader, RejectsHostileText) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"invalid_utf8_byte", "\"a\xff\""},
        {"overlong_utf8", "\"\xc0\xaf\""},
        {"encoded_surrogate", "\"\xed\xa0\x80\""},
        {"lone_high_surrogate_escape", R"("\ud800")"},
        {"lone_low_surrogate_escape", R"("\udc00x")"},
        {"high_surrogate_then_letter", R"("\ud800\u0041")"},
        {"text_after_value", R"({"a":1} {"b":2})"},
        {"garbage_after_value", "1 x"},
        {"raw_control_in_string", "\"a\nb\""},
        {"nul_after_value", std::string("{}\0", 3)},
        {"empty", ""},
        {"truncated", R"({"a":)"},
        {"too_deep_arrays", nested(max_depth + 1)},
        {"too_deep_objects", std::string(200, '{')},
        {"very_deep_unclosed", std::string(1'000'000, '[')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only that some error arises; the texts are checked below.
        EXPECT_TRUE(parse_error(c.text).has_value());
    }
}

TEST(JsonReader, ErrorTextsSayWhatWentWrong) {
    EXPECT_EQ(parse_error(nested(max_depth + 1)), "JSON nested deeper than 128 levels");
    EXPECT_EQ(parse_error(std::string("{}\n \0{}", 6)),
              "parse error at line 2, column 2: syntax error - NUL byte in JSON text");
    // The parser's own text, without its internal id or an echo of the input.
    auto trailing = parse_error("{} x");
    ASSERT_TRUE(trailing);
    // rfind with start 0 tests for a prefix.
    EXPECT_EQ(trailing->rfind("parse error at line 1, column ", 0), 0u) << *trailing;
    EXPECT_EQ(trailing->find("[json.exception"), std::string::npos);
    EXPECT_EQ(trailing->find("last read"), std::string::npos);
    auto bad_byte = parse_error("\"\xff\"");
    ASSERT_TRUE(bad_byte);
    // The echo of the input is dropped, so the message stays valid UTF-8 even though the input was
    // not.
    EXPECT_TRUE(is_valid_utf8(*bad_byte)) << *bad_byte;
}

TEST(JsonReader, AcceptsWhatIsValid) {
    // Exactly max_depth levels are accepted; one more level is refused.
    EXPECT_FALSE(parse_error(nested(max_depth)));
    EXPECT_FALSE(parse_error(" {\"a\" : [1, -2, 3.5, true, null, \"\\ud83d\\ude00\"]}\n"));
}

TEST(JsonReader, KeepsDuplicateMembersInOrder) {
    // Duplicate keys are neither merged nor reordered, so the decoders can report them.
    Value value = MUST(parse(R"({"b":1,"a":2,"b":3})"));
    EXPECT_EQ(value, object({{"b", 1}, {"a", 2}, {"b", 3}}));
}

TEST(JsonReader, IntegersHaveOneRepresentation) {
    EXPECT_EQ(MUST(parse("5")), Value(std::int64_t{5}));
    // "-0" reads as the unsigned integer zero.
    EXPECT_EQ(MUST(parse("-0")), Value(std::uint64_t{0}));
    EXPECT_TRUE(MUST(parse("-9223372036854775808")).is_signed());
    EXPECT_TRUE(MUST(parse("18446744073709551615")).is_unsigned());
    // Beyond 64 bits the parser gives a float, which no integer field accepts.
    EXPECT_TRUE(MUST(parse("18446744073709551616")).is_float());
    EXPECT_TRUE(MUST(parse("-9223372036854775809")).is_float());
}

TEST(JsonWriter, WritesCompactEscapedText) {
    Value value =
        object({{"t", "q\"b\\n\n\x01\x7f\xc3\xa9"}, {"n", Value(nullptr)}, {"l", Value::Array{1, -1, true}}});
    EXPECT_EQ(write(value), R"({"t":"q\"b\\n\n\u0001)"
                            "\x7f\xc3\xa9"
                            R"(","n":null,"l":[1,-1,true]})");
}

// Invalid bytes become U+FFFD, once per byte of a truncated sequence. A float keeps its ".0" and
// NaN is written as null.
TEST(JsonWriter, OutputAlwaysReadsBack) {
    const struct {
        const char* name;
        Value value;
        std::string want;
    } cases[] = {
        {"invalid_utf8_becomes_replacement",
         Value(std::string("a\xff"
                           "b")),
         "\"a\xef\xbf\xbd"
         "b\""},
        {"truncated_sequence", Value(std::string("\xe2\x82")), "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"integral_float_stays_float", Value(2.0), "2.0"},
        {"nan_is_null", Value(std::nan("")), "null"},
        {"extreme_integers", Value(Value::Array{Value(INT64_MIN), Value(UINT64_MAX)}),
         "[-9223372036854775808,18446744073709551615]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = write(c.value);
        EXPECT_EQ(text, c.want);
        // Each output must parse back.
        EXPECT_FALSE(parse_error(text));
    }
}

// One field of each kind: required, optional and defaulted.
struct Pair {
    std::string name;
    std::optional<std::int64_t> count;
    std::vector<std::uint32_t> sizes;
};

// decode<Pair> finds this overload by argument-dependent lookup.
Result<void> read_json(const Value& value, Pair& out) {
    return FieldSet("struct Pair")
        .required("name", out.name)
        .optional("count", out.count)
        .defaulted("sizes", out.sizes)
        .read(value);
}

std::string decode_error(std::string_view text) {
    auto result = decode<Pair>(text);
    return result.is_error() ? result.error().message : "ok";
}

// "document_order_first" shows that the bad count is reported before the bad name, since it comes
// first. An integral float such as 1.0 is still refused for an integer, and a number beyond 64
// bits shows as the float -1e+20.
TEST(JsonDecode, StandardErrorTexts) {
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } cases[] = {
        {"missing", R"({"count":1})", "missing field `name`"},
        {"duplicate", R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {"duplicate_unknown_is_skipped", R"({"x":1,"name":"a","x":[{}]})", "ok"},
        {"not_an_object", R"([1])", "invalid type: sequence, expected struct Pair"},
        {"bool_for_string", R"({"name":true})", "invalid type: boolean `true`, expected a string"},
        {"null_for_required", R"({"name":null})", "invalid type: null, expected a string"},
        {"fraction_for_integer", R"({"name":"a","count":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"integral_float_for_integer", R"({"name":"a","count":1.0})",
         "invalid type: floating point `1.0`, expected i64"},
        {"i64_overflow", R"({"name":"a","count":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"beyond_64_bits", R"({"name":"a","count":-99999999999999999999})",
         "invalid type: floating point `-1e+20`, expected i64"},
        {"u32_overflow", R"({"name":"a","sizes":[4294967296]})",
         "invalid value: integer `4294967296`, expected u32"},
        {"negative_u32", R"({"name":"a","sizes":[-1]})", "invalid value: integer `-1`, expected u32"},
        {"string_for_list", R"({"name":"a","sizes":"x"})", "invalid type: string \"x\", expected a sequence"},
        {"document_order_first", R"({"count":"x","name":5})", "invalid type: string \"x\", expected i64"},
        {"null_optional_and_list", R"({"name":"a","count":null,"sizes":null})", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_error(c.text), c.want);
    }
}

TEST(JsonDecode, UnionTagErrors) {
    // Unknown variant texts list these names in this order.
    static constexpr std::string_view names[] = {"Alpha", "Beta", "Gamma"};
    auto external = [](std::string_view text) -> std::string {
        auto tagged = read_external_tag(MUST(parse(text)), "enum Letters", names);
        return tagged.is_error() ? tagged.error().message : std::string(names[tagged.value().variant]);
    };
    EXPECT_EQ(external(R"({"Beta":{}})"), "Beta");
    EXPECT_EQ(external(R"({"beta":{}})"), "unknown variant `beta`, expected `Alpha`, `Beta`, `Gamma`");
    // Two members and no members give the same error.
    EXPECT_EQ(external(R"({"Beta":{},"Alpha":{}})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(external(R"({})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(external(R"(7)"), "invalid type: integer `7`, expected enum Letters");

    auto internal = [](std::string_view text) -> std::string {
        auto tagged = read_internal_tag(MUST(parse(text)), "kind", "enum Letters", names);
        return tagged.is_error() ? tagged.error().message : std::string(names[tagged.value()]);
    };
    // The tag may stand anywhere; the other members are not read here.
    EXPECT_EQ(internal(R"({"x":1,"kind":"Gamma"})"), "Gamma");
    EXPECT_EQ(internal(R"({"x":1})"), "missing field `kind`");
    EXPECT_EQ(internal(R"({"kind":"Beta","kind":"Beta"})"), "duplicate field `kind`");
    // An internal tag needs an object, so a bare name fails as a type error.
    EXPECT_EQ(internal(R"("Beta")"),
              "invalid type: string \"Beta\", expected internally tagged enum Letters");
}

TEST(JsonEncode, WritesAbsentAsNull) {
    std::optional<std::string> none;
    // An empty optional is written as null rather than left out.
    EXPECT_EQ(encode(none), "null");
    EXPECT_EQ(encode(std::vector<std::int64_t>{-1, 2}), "[-1,2]");
}

}  // namespace
}  // namespace orvu::json
