/*
 * Encodes bytes plus a four-byte checksum as base58 text, and on decoding checks both the alphabet
 * and the checksum. Both directions do long arithmetic on a big-endian byte number, one base-58
 * digit at a time.
 */
#include "platform/sync/bs58check.hpp"

#include "automerge/encoding/sha256.hpp"

#include <algorithm>
#include <array>

namespace orvu::sync {

namespace {

constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::array<uint8_t, 4> checksum(std::span<const uint8_t> payload) {
    auto once = automerge::sha256({payload});
    // The checksum is the first four bytes of SHA-256 applied twice.
    auto twice = automerge::sha256({std::span<const uint8_t>(once)});
    return {twice[0], twice[1], twice[2], twice[3]};
}

}  // namespace

std::string bs58check_encode(std::span<const uint8_t> payload) {
    Bytes data(payload.begin(), payload.end());
    auto sum = checksum(payload);
    data.insert(data.end(), sum.begin(), sum.end());
    // Repeated division of the big-endian number by 58; each leading zero byte is a '1'.
    size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;
    std::string digits;
    std::vector<uint8_t> number(data.begin() + static_cast<std::ptrdiff_t>(zeros), data.end());
    while (!number.empty()) {
        uint32_t remainder = 0;
        std::vector<uint8_t> quotient;
        for (uint8_t byte : number) {
            uint32_t accumulator = remainder * 256 + byte;
            uint8_t q = static_cast<uint8_t>(accumulator / 58);
            remainder = accumulator % 58;
            // Leading zero quotient bytes are dropped, so number shrinks and the loop ends.
            // Example: {0x01, 0x00} is 256 = 4·58 + 24, which gives digit 'R', then 4 gives '5',
            // and reversing yields "5R".
            if (!quotient.empty() || q != 0) quotient.push_back(q);
        }
        digits.push_back(alphabet[remainder]);
        number = std::move(quotient);
    }
    digits.append(zeros, '1');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<Bytes> bs58check_decode(std::string_view text, size_t max_payload) {
    // Base58 needs about 1.37 characters per byte; anything longer cannot be in bounds.
    if (text.empty() || text.size() > (max_payload + 4) * 138 / 100 + 1) return std::nullopt;
    // With max_payload 16 the length bound above is 20·138/100 + 1 = 28 characters, and with 32 it
    // is 50. Each leading '1' then stands for one zero byte outside the number.
    size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '1') ++zeros;
    std::vector<uint8_t> number;  // big-endian
    for (char c : text.substr(zeros)) {
        auto digit = alphabet.find(c);
        if (digit == std::string_view::npos) return std::nullopt;
        uint32_t carry = static_cast<uint32_t>(digit);
        // Multiplies the number by 58 and adds the digit, starting from the least significant
        // byte. Any carry left over grows the number at the front.
        for (auto it = number.rbegin(); it != number.rend(); ++it) {
            carry += uint32_t{*it} * 58;
            *it = static_cast<uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            number.insert(number.begin(), static_cast<uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    Bytes data(zeros, 0);
    data.insert(data.end(), number.begin(), number.end());
    // The four checksum bytes must be present, and what precedes them must fit in max_payload.
    if (data.size() < 4 || data.size() - 4 > max_payload) return std::nullopt;
    Bytes payload(data.begin(), data.end() - 4);
    auto sum = checksum(payload);
    if (!std::equal(sum.begin(), sum.end(), data.end() - 4)) return std::nullopt;
    return payload;
}

}  // namespace orvu::sync
