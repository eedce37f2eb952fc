#pragma once
// Errors are values: an operation returns a Result<T> (a value or an Error) or a
// Status (nothing or an Error). Nothing is thrown across an operation boundary.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick {

class Error {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}
    const std::string& text() const noexcept { return text_; }
    // "context: cause", the shape of every wrapping error.
    Error wrap(std::string_view context) const { return Error(std::string(context) + ": " + text_); }

private:
    std::string text_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : v_(std::move(error)) {}  // NOLINT

    bool ok() const noexcept { return std::holds_alternative<T>(v_); }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<T>(v_); }
    const T& value() const& { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    const Error& error() const { return std::get<Error>(v_); }
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : e_(std::move(error)) {}  // NOLINT
    static Status Ok() { return {}; }

    bool ok() const noexcept { return !e_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const { return *e_; }

private:
    std::optional<Error> e_;
};

}  // namespace tarnwick
