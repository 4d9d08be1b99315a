#pragma once

// The one error path of the code base: functions that can fail on the world's input return
// Result<T>; TRY forwards an error to the caller; MUST and VERIFY are for our own invariants.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvu {

// A failure with a message fit to show a user or write to a log.
struct Error {
    std::string message;

    static Error from(std::string text) { return Error{std::move(text)}; }
    bool operator==(const Error&) const = default;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    using ValueType = T;
    using ErrorType = E;

    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_value(std::in_place_index<1>, std::move(error)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, E> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
        Result(U&& value)
        : m_value(std::in_place_index<0>, T(std::forward<U>(value))) {}

    [[nodiscard]] bool is_error() const { return m_value.index() == 1; }
    [[nodiscard]] bool has_value() const { return m_value.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const E& error() const { return std::get<1>(m_value); }

    T release_value() { return std::get<0>(std::move(m_value)); }
    E release_error() { return std::get<1>(std::move(m_value)); }

    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

  private:
    std::variant<T, E> m_value;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using ValueType = void;
    using ErrorType = E;

    Result() = default;
    Result(E error) : m_error(std::move(error)) {}

    [[nodiscard]] bool is_error() const { return m_error.has_value(); }
    [[nodiscard]] bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }

    const E& error() const { return *m_error; }
    void release_value() {}
    E release_error() { return std::move(*m_error); }

  private:
    std::optional<E> m_error;
};

[[noreturn]] inline void verification_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "VERIFY failed: %s at %s:%d\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvu

#define ORVU_CONCAT_INNER(a, b) a##b
#define ORVU_CONCAT(a, b) ORVU_CONCAT_INNER(a, b)

// Evaluates a Result; on error returns the error from the enclosing function, otherwise
// yields the value. Statement expressions are a GNU extension that GCC and Clang accept.
// Each use gets its own variable name so that TRY(f(TRY(g()))) does not shadow.
#define TRY(expr) ORVU_TRY_IMPL(expr, ORVU_CONCAT(try_result_, __COUNTER__))
#define ORVU_TRY_IMPL(expr, var)                        \
    __extension__({                                     \
        auto var = (expr);                              \
        if (var.is_error()) return var.release_error(); \
        var.release_value();                            \
    })

// For calls that cannot fail by construction; a failure is our bug.
#define MUST(expr)                                                                           \
    __extension__({                                                                          \
        auto must_result_ = (expr);                                                          \
        if (must_result_.is_error()) ::orvu::verification_failed(#expr, __FILE__, __LINE__); \
        must_result_.release_value();                                                        \
    })

// Always-on invariant check; no reachable input may trip it.
#define VERIFY(cond)                                                         \
    do {                                                                     \
        if (!(cond)) ::orvu::verification_failed(#cond, __FILE__, __LINE__); \
    } while (0)
