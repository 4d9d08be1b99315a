/*
 * Checks the byte encodings of document columns: LEB128 integers, run-length columns of integers
 * and strings, delta and boolean columns, and raw deflate. Most cases encode values, compare the
 * result with expected bytes, and decode it back. Other cases check that whole runs or slices
 * appended in one call, or values read in slices, give exactly what one-by-one appends and reads
 * give, starting from any earlier state. Malformed, truncated or overlong input must give an error
 * and never a value.
 */
#include "automerge/encoding/column_encoding.hpp"
#include "automerge/encoding/deflate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

namespace automerge {
namespace {

// Each input is read once as unsigned and once as signed LEB128, and only the shortest form of a
// value is accepted. For example {0xc0, 0x00} is refused as unsigned, since 64 fits in the single
// byte 0x40. As signed it is the shortest form of 64, because 0x40 alone would set the sign bit
// and read as -64.
TEST(Leb128, ReadsShortestFormsAndRejectsOthers) {
    const struct {
        const char* name;
        Bytes in;
        std::optional<uint64_t> unsigned_value;
        // A nullopt here means the reader must fail on this input.
        std::optional<int64_t> signed_value;
    } cases[] = {
        {"zero", {0x00}, 0, 0},
        {"one_byte_max", {0x7f}, 127, -1},
        {"two_bytes", {0x80, 0x01}, 128, 128},
        {"300", {0xac, 0x02}, 300, 300},
        {"sixty_four_signed", {0xc0, 0x00}, std::nullopt, 64},
        {"minus_65", {0xbf, 0x7f}, 16319, -65},
        {"overlong_unsigned_4", {0x84, 0x00}, std::nullopt, std::nullopt},
        {"truncated", {0x80}, std::nullopt, std::nullopt},
        {"u64_max", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, UINT64_MAX, std::nullopt},
        {"past_u64",
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two separate readers are used so that each read starts at byte zero of the same input.
        ByteReader u(c.in), s(c.in);
        auto got_u = u.read_uleb();
        auto got_s = s.read_sleb();
        // The reader's result type is turned into an optional so that a failure compares equal to
        // the nullopt expected for that case.
        EXPECT_EQ(got_u.has_value() ? std::optional<uint64_t>(got_u.value()) : std::nullopt,
                  c.unsigned_value);
        EXPECT_EQ(got_s.has_value() ? std::optional<int64_t>(got_s.value()) : std::nullopt, c.signed_value);
    }
}

TEST(Leb128, WritesWhatItReads) {
    // The values 63, 64, -64 and -65 sit on both sides of the one-byte signed range, -64 to 63.
    // The extremes check that no bits are lost or overflow.
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{63}, int64_t{64}, int64_t{-64}, int64_t{-65},
                      INT64_MIN, INT64_MAX, int64_t{1700000000}}) {
        SCOPED_TRACE(v);
        Bytes out;
        write_sleb(out, v);
        // sleb_size must predict the written length exactly, or the space a caller sets aside for
        // a value would be wrong.
        EXPECT_EQ(out.size(), sleb_size(v));
        ByteReader reader(out);
        EXPECT_EQ(reader.read_sleb().value(), v);
        // Reading must use up every written byte: a decoder that stopped early would leave bytes
        // behind, and this check would catch it.
        EXPECT_TRUE(reader.at_end());
    }
    Bytes out;
    write_uleb(out, 1700000000);
    // 1700000000 lies between 2^30 and 2^31, so its 31 bits need five groups of seven. The first
    // four bytes carry the continuation bit and the last one does not.
    EXPECT_EQ(out, (Bytes{0x80, 0xe2, 0xcf, 0xaa, 0x06}));
}

// Gives a null already typed as optional<uint64_t>, so it can stand beside numbers in braced lists
// that need a single element type.
std::optional<uint64_t> none() {
    return std::nullopt;
}

// 0x7f is signed -1, a literal of one value, and a positive count such as 0x03 opens a run of the
// value that follows. 0x00 followed by an unsigned count is a run of nulls. In run_nulls_literal,
// 0x7d (-3) opens the literal of 1, 2 and 3.
TEST(RleEncoder, MakesTheLibrarysRunAndLiteralChoices) {
    const struct {
        const char* name;
        std::vector<std::optional<uint64_t>> values;
        Bytes want;
    } cases[] = {
        {"single_value_is_a_literal", {5}, {0x7f, 0x05}},
        {"run_of_three", {1, 1, 1}, {0x03, 0x01}},
        {"literal_then_run", {7, 8, 8}, {0x7f, 0x07, 0x02, 0x08}},
        {"run_nulls_literal",
         {0, 0, 0, none(), none(), 1, 2, 3},
         {0x03, 0x00, 0x00, 0x02, 0x7d, 0x01, 0x02, 0x03}},
        {"all_null_is_empty", {none(), none()}, {}},
        {"trailing_nulls_written", {4, none()}, {0x7f, 0x04, 0x00, 0x01}},
        {"leading_nulls_written", {none(), 4}, {0x00, 0x01, 0x7f, 0x04}},
        {"literal_run_literal", {1, 2, 2, 3, 4}, {0x7f, 0x01, 0x02, 0x02, 0x7e, 0x03, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RleEncoder<uint64_t> encoder;
        for (const auto& v : c.values) encoder.append(v);
        Bytes got = encoder.finish();
        EXPECT_EQ(got, c.want);
        RleDecoder<uint64_t> decoder(got);
        std::vector<std::optional<uint64_t>> back;
        while (!decoder.done()) back.push_back(decoder.next().value());
        // An all-null column encodes to no bytes and so decodes to no values. Its values cannot
        // come back, and the round trip is only compared when bytes were written.
        if (!c.want.empty()) {
            EXPECT_EQ(back, c.values);
        }
    }
}

// Savers write a run of equal values in one call; from any state of the encoder that must
// give the bytes of appending them one by one.
TEST(RleEncoder, RunAppendsMatchSingleAppends) {
    // The prefixes leave the encoder empty, holding a literal, holding a run, or holding nulls, so
    // each batched call starts from a different pending state.
    const std::vector<std::vector<std::optional<uint64_t>>> prefixes = {
        {}, {5}, {5, 5}, {3, 5}, {1, 2, 3}, {none()}, {5, none()}, {none(), none()}};
    for (size_t p = 0; p < prefixes.size(); ++p) {
        for (std::optional<uint64_t> value :
             {std::optional<uint64_t>(5), std::optional<uint64_t>(7), none()}) {
            // A count of 0 must change nothing. A count of 200 is beyond 63, so its signed count
            // needs two bytes.
            for (uint64_t count : {0, 1, 2, 3, 200}) {
                SCOPED_TRACE(testing::Message()
                             << "prefix " << p << " value " << value.value_or(99) << " x" << count);
                RleEncoder<uint64_t> one_by_one, batched;
                // The delta encoders receive the prefix, and after that only nulls in batches. A
                // non-null value repeated has no batched delta form here, so for those cases both
                // delta encoders end up holding just the prefix.
                DeltaEncoder delta_one_by_one, delta_batched;
                BooleanEncoder bool_one_by_one, bool_batched;
                for (const auto& v : prefixes[p]) {
                    one_by_one.append(v);
                    batched.append(v);
                    bool_one_by_one.append(v.has_value());
                    bool_batched.append(v.has_value());
                    auto signed_v = v ? std::optional<int64_t>(static_cast<int64_t>(*v)) : std::nullopt;
                    delta_one_by_one.append(signed_v);
                    delta_batched.append(signed_v);
                }
                for (uint64_t i = 0; i < count; ++i) {
                    one_by_one.append(value);
                    bool_one_by_one.append(value.has_value());
                    if (!value) delta_one_by_one.append_null();
                }
                if (value) {
                    batched.append_run(*value, count);
                } else {
                    batched.append_nulls(count);
                    delta_batched.append_nulls(count);
                }
                bool_batched.append_run(value.has_value(), count);
                one_by_one.append(uint64_t{9});  // the encoder goes on correctly afterwards
                batched.append(uint64_t{9});
                EXPECT_EQ(batched.finish(), one_by_one.finish());
                // The delta encoders do not get the trailing 9, so this compares their state right
                // after the batch.
                EXPECT_EQ(delta_batched.finish(), delta_one_by_one.finish());
                EXPECT_EQ(bool_batched.finish(), bool_one_by_one.finish());
            }
        }
    }
}

// Savers hand whole column slices over at once (append_all), the encoders finding the runs:
// after any prefix, the bytes must be those of appending the values one by one.
TEST(RleEncoder, SliceAppendsMatchSingleAppends) {
    // The max/min slices make differences that overflow int64. Both paths must produce the same
    // bytes whatever the encoder does with that overflow.
    constexpr int64_t max = INT64_MAX, min = INT64_MIN;
    const std::vector<std::vector<int64_t>> prefixes = {{}, {5}, {5, 5}, {3, 5}, {1, 2, 3}, {max}};
    const std::vector<std::vector<int64_t>> slices = {
        {},
        {7},
        {7, 7, 7},
        {5, 6, 7, 8},          // one run of equal differences
        {5, 5, 6, 8, 8, 9},    // runs and literals
        {1, 3, 2, 4, 3, 5},    // differences alternate
        {max, min, max, min},  // differences that wrap around
        {0, max, 0, max, 0},
        {9, 8, 7, 6, 6, 6, 1},
    };
    for (size_t p = 0; p < prefixes.size(); ++p) {
        for (size_t s = 0; s < slices.size(); ++s) {
            SCOPED_TRACE(testing::Message() << "prefix " << p << " slice " << s);
            const auto& slice = slices[s];
            RleEncoder<uint64_t> one_by_one, batched;
            DeltaEncoder delta_one_by_one, delta_batched;
            BooleanEncoder bool_one_by_one, bool_batched;
            for (int64_t v : prefixes[p]) {
                for (auto* e : {&one_by_one, &batched}) e->append(static_cast<uint64_t>(v));
                for (auto* e : {&delta_one_by_one, &delta_batched}) e->append(v);
                // The booleans come from the parity of each value, so the same slices also drive
                // runs of true and false.
                for (auto* e : {&bool_one_by_one, &bool_batched}) e->append(v % 2 == 1);
            }
            for (int64_t v : slice) {
                one_by_one.append(static_cast<uint64_t>(v));
                delta_one_by_one.append(v);
                bool_one_by_one.append(v % 2 == 1);
            }
            // append_all takes a count and a callable that maps an index to a value. It is a free
            // function for the run-length and boolean encoders and a member function for the delta
            // encoder.
            append_all(batched, slice.size(), [&](size_t i) { return static_cast<uint64_t>(slice[i]); });
            delta_batched.append_all(slice.size(), [&](size_t i) { return slice[i]; });
            append_all(bool_batched, slice.size(), [&](size_t i) { return slice[i] % 2 == 1; });
            // The encoders go on correctly afterwards.
            for (auto* e : {&one_by_one, &batched}) e->append(uint64_t{4});
            for (auto* e : {&delta_one_by_one, &delta_batched}) e->append(4);
            EXPECT_EQ(batched.finish(), one_by_one.finish());
            EXPECT_EQ(delta_batched.finish(), delta_one_by_one.finish());
            EXPECT_EQ(bool_batched.finish(), bool_one_by_one.finish());
        }
    }
}

// Loading reads columns a slice at a time: whatever the slice sizes, the values must be
// those read one by one, and a damaged column must fail either way.
TEST(RleDecoder, SliceReadsMatchSingleReads) {
    const std::vector<std::vector<std::optional<int64_t>>> columns = {
        {},
        {4},
        {4, 4, 4, 4, 4},
        {1, 2, 3, 9, -7, 8},
        {std::nullopt, std::nullopt, 3, 3, 3, std::nullopt, 5, 6, 6},
        {INT64_MAX, INT64_MIN, 0, 0, 1},
    };
    for (size_t c = 0; c < columns.size(); ++c) {
        RleEncoder<uint64_t> rle;
        DeltaEncoder delta;
        BooleanEncoder booleans;
        for (const auto& v : columns[c]) {
            rle.append(v ? std::optional<uint64_t>(static_cast<uint64_t>(*v)) : std::nullopt);
            delta.append(v);
            booleans.append(v.has_value() && *v % 2 != 0);
        }
        const Bytes rle_bytes = rle.finish(), delta_bytes = delta.finish(), bool_bytes = booleans.finish();
        // Slices of 1, 2 and 3 cut runs and literals at every boundary. A slice of 64 is longer
        // than any column, so one call reads the whole column and past its end.
        for (size_t slice : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
            SCOPED_TRACE(testing::Message() << "column " << c << " slice " << slice);
            RleDecoder<uint64_t> one(rle_bytes), many(rle_bytes);
            DeltaDecoder delta_one(delta_bytes), delta_many(delta_bytes);
            BooleanDecoder bool_one(bool_bytes), bool_many(bool_bytes);
            const size_t total = columns[c].size() + 2;  // reading past the end gives nulls
            for (size_t at = 0; at < total; at += slice) {
                const size_t n = std::min(slice, total - at);
                std::vector<uint64_t> values(n);
                std::vector<int64_t> deltas(n);
                // bool arrays are used because std::vector<bool> is packed and has no data()
                // pointer to hand to next_n.
                std::unique_ptr<bool[]> present(new bool[n]), delta_present(new bool[n]), flags(new bool[n]);
                // next_n fills the n values and, for each one, whether it is present. Nulls past
                // the end count as absent.
                ASSERT_TRUE(many.next_n(n, values.data(), present.get()).has_value());
                ASSERT_TRUE(delta_many.next_n(n, deltas.data(), delta_present.get()).has_value());
                ASSERT_TRUE(bool_many.next_n(n, flags.get()).has_value());
                for (size_t i = 0; i < n; ++i) {
                    auto v = one.next().value();
                    ASSERT_EQ(present[i], v.has_value());
                    if (v) {
                        EXPECT_EQ(values[i], *v);
                    }
                    auto d = delta_one.next().value();
                    ASSERT_EQ(delta_present[i], d.has_value());
                    if (d) {
                        EXPECT_EQ(deltas[i], *d);
                    }
                    // Boolean columns have no nulls, so each read yields a plain flag.
                    EXPECT_EQ(flags[i], bool_one.next().value());
                }
            }
        }
    }
    // A literal that promises more values than the column holds fails however it is read.
    const Bytes damaged = {0x7c, 0x01, 0x02};  // a literal of four, two values present
    RleDecoder<uint64_t> one(damaged), many(damaged);
    uint64_t values[4];
    bool present[4];
    EXPECT_TRUE(many.next_n(4, values, present).is_error());
    bool failed = false;
    // Single reads may succeed for the values that are present, so up to four reads are tried and
    // the first error ends the loop.
    for (int i = 0; i < 4 && !failed; ++i) failed = one.next().is_error();
    EXPECT_TRUE(failed);
}

// The third value has no id and matches the preceding "ab" by its text, so the first three form
// one run. The output must therefore equal the plain strings "ab", "ab", "ab", "cd".
TEST(RleEncoder, InternedStringsCompareByIdOrText) {
    // Equal ids make a run whatever the text; without ids the text decides.
    RleEncoder<InternedText> encoder;
    encoder.append(InternedText("ab", 1));
    encoder.append(InternedText("ab", 1));
    encoder.append(InternedText("ab"));
    encoder.append(InternedText("cd", 2));
    RleEncoder<std::string_view> plain;
    for (std::string_view s : {"ab", "ab", "ab", "cd"}) plain.append(s);
    EXPECT_EQ(encoder.finish(), plain.finish());
}

TEST(RleEncoder, EncodesStringsWithLengths) {
    RleEncoder<std::string_view> encoder;
    encoder.append(std::string_view("a"));
    encoder.append(std::string_view(""));
    encoder.append_null();
    encoder.append(std::string_view("boo"));
    encoder.append(std::string_view("boo"));
    // 0x7e opens a literal of two strings, each written as an unsigned length followed by its
    // bytes, so "" is a single 0x00. 0x00 0x01 is one null. 0x02 is a run of two, with "boo"
    // written once.
    EXPECT_EQ(encoder.finish(), (Bytes{0x7e, 0x01, 0x61, 0x00, 0x00, 0x01, 0x02, 0x03, 0x62, 0x6f, 0x6f}));
}

TEST(DeltaEncoder, StoresDifferences) {
    DeltaEncoder encoder;
    for (int64_t v : {3, 4, 5, 6, 9, 7, 8}) encoder.append(v);
    Bytes got = encoder.finish();
    // The differences are 3, 1, 1, 1, 3, -2 and 1, the first measured from zero. They become a
    // literal [3], a run of three 1s (0x03 0x01), and a literal of three (0x7d) holding 3, -2
    // (0x7e) and 1.
    EXPECT_EQ(got, (Bytes{0x7f, 0x03, 0x03, 0x01, 0x7d, 0x03, 0x7e, 0x01}));
    DeltaDecoder decoder(got);
    std::vector<int64_t> back;
    while (!decoder.done()) back.push_back(*decoder.next().value());
    EXPECT_EQ(back, (std::vector<int64_t>{3, 4, 5, 6, 9, 7, 8}));
}

// The counts alternate between false and true, starting with false. A column that begins with true
// therefore starts with a false count of 0, as in starts_true.
TEST(BooleanEncoder, AlternatesRunsStartingWithFalse) {
    const struct {
        const char* name;
        std::vector<bool> values;
        Bytes want;
    } cases[] = {
        {"starts_true", {true, true, false, false, false}, {0x00, 0x02, 0x03}},
        {"all_false", {false, false, false}, {0x03}},
        {"mixed", {false, true, false}, {0x01, 0x01, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BooleanEncoder encoder;
        for (bool v : c.values) encoder.append(v);
        Bytes got = encoder.finish();
        EXPECT_EQ(got, c.want);
        BooleanDecoder decoder(got);
        std::vector<bool> back;
        // Exactly as many values as were encoded are read, and then the decoder must report that
        // it is done.
        for (size_t i = 0; i < c.values.size(); ++i) back.push_back(decoder.next().value());
        EXPECT_EQ(back, c.values);
        EXPECT_TRUE(decoder.done());
    }
}

// The cases are a literal of two with only one value, a null run of count zero, and a value in a
// non-shortest two-byte form.
TEST(RleDecoder, RejectsMalformedColumns) {
    const struct {
        const char* name;
        Bytes in;
    } cases[] = {
        {"literal_runs_past_end", {0x7e, 0x01}},
        {"zero_null_run", {0x00, 0x00}},
        {"overlong_value", {0x7f, 0x81, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RleDecoder<uint64_t> decoder(c.in);
        bool failed = false;
        // Each bad column fails within four reads, whichever read finds the damage.
        for (int i = 0; i < 4 && !failed; ++i) failed = decoder.next().is_error();
        EXPECT_TRUE(failed);
    }
}

// Columns inflate into buffers sized by guessing; streams far more compressible than the
// guess, and every kind of damage, must still come out right. Both efforts (two
// compressors) make streams that inflate back, incompressible input included.
TEST(Deflate, InflatesWhatItDeflatesAndRejectsDamage) {
    // Bytes of 0 to 15 compress only partly, random bytes hardly at all, and 6 MiB of one byte
    // about a thousandfold. Together they test inflation into a buffer whose guessed size is far
    // off.
    Bytes mixed(300000);
    std::mt19937 random(7);
    for (auto& b : mixed) b = static_cast<uint8_t>(random() % 16);
    Bytes noise(200000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    Bytes runs(6 << 20, 0x2a);  // about a thousand to one
    Bytes empty;
    for (DeflateEffort effort : {DeflateEffort::Default, DeflateEffort::Fast})
        for (const Bytes* input : {&mixed, &noise, &runs, &empty}) {
            SCOPED_TRACE(effort == DeflateEffort::Fast ? "fast" : "default");
            const Bytes& plain = *input;
            Bytes packed = deflate_raw(plain, effort);
            // The second argument is the expected size and acts as a limit on the output.
            auto back = inflate_raw(packed, plain.size());
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back.value(), plain);
            if (plain.empty()) continue;
            // A limit one byte short of the true size must fail with Overflow rather than cut the
            // output short.
            EXPECT_EQ(inflate_raw(packed, plain.size() - 1).error(), DecodeError::Overflow);
            // Half of the stream must fail, because the stream's final block never arrives.
            Bytes truncated(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed.size() / 2));
            EXPECT_TRUE(inflate_raw(truncated, plain.size()).is_error());
            Bytes trailing = packed;
            trailing.push_back(0);
            // A byte after the end of the stream must be refused as BadData, not ignored.
            EXPECT_EQ(inflate_raw(trailing, plain.size()).error(), DecodeError::BadData);
        }
    // An empty input is an error even when the limit would allow output.
    EXPECT_TRUE(inflate_raw(Bytes{}, 100).is_error());
    // Three arbitrary bytes that are not a valid stream are refused as BadData.
    EXPECT_EQ(inflate_raw(Bytes{0xff, 0xff, 0xff}, 100).error(), DecodeError::BadData);
}

}  // namespace
}  // namespace automerge
