#pragma once
// Machinery of the operation table: decoding the page's JSON arguments into a
// method's parameter types (a missing argument is the type's zero value, a wrong
// type a clear rejection) and encoding the method's first result as JSON.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "utilities/result.h"

namespace tarnwick::bindings {

using nlohmann::json;

struct Operation {
    std::string name;
    std::vector<std::string> params;  // parameter type names, for messages and the page's table
    // Argument positions (from 0) that carry a secret (the administrator
    // password, a repository token). The page keeps these out of its console.
    std::vector<std::size_t> secrets;
    std::function<Result<json>(App&, const json& args)> call;
};

// The secret argument positions of one entry: bind<...>("Name", Secrets{1}).
struct Secrets {
    Secrets(std::initializer_list<std::size_t> p) : positions(p) {}
    std::vector<std::size_t> positions;
};

// Decoding of one argument. Specialise for further parameter types; an error
// text says what was expected and what came.
template <class T>
struct ArgCodec;

template <>
struct ArgCodec<std::string> {
    static constexpr const char* name = "text";
    static Result<std::string> decode(const json& v) {
        if (v.is_null()) return std::string();
        if (!v.is_string()) return Error(std::string("expected text, got ") + v.type_name());
        return v.get<std::string>();
    }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct ArgCodec<I> {
    static constexpr const char* name = "integer";
    static Result<I> decode(const json& v) {
        using Limits = std::numeric_limits<I>;
        if (v.is_null()) return I{};
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(Limits::max())) return outOfRange();
            return static_cast<I>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if (!std::in_range<I>(i)) return outOfRange();
            return static_cast<I>(i);
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (std::isfinite(d) && d == std::trunc(d)) {
                // Both bounds are powers of two, so exact as doubles; the upper one
                // is one past the largest value and excluded.
                constexpr double lower = static_cast<double>(Limits::min());
                constexpr double upperExcluded = (static_cast<double>(Limits::max() / 2 + 1)) * 2.0;
                if (d < lower || d >= upperExcluded) return outOfRange();
                return static_cast<I>(d);
            }
            if (!std::isfinite(d)) return outOfRange();
        }
        return Error(std::string("expected integer, got ") + v.type_name());
    }

private:
    static Error outOfRange() { return Error("out of range"); }
};

template <>
struct ArgCodec<bool> {
    static constexpr const char* name = "boolean";
    static Result<bool> decode(const json& v) {
        if (v.is_null()) return false;
        if (!v.is_boolean()) return Error(std::string("expected boolean, got ") + v.type_name());
        return v.get<bool>();
    }
};

template <>
struct ArgCodec<std::vector<std::string>> {
    static constexpr const char* name = "list of text";
    static Result<std::vector<std::string>> decode(const json& v) {
        std::vector<std::string> out;
        if (v.is_null()) return out;
        if (!v.is_array()) return Error(std::string("expected list of text, got ") + v.type_name());
        for (const auto& item : v) {
            if (!item.is_string())
                return Error(std::string("expected list of text, got an item of ") + item.type_name());
            out.push_back(item.get<std::string>());
        }
        return out;
    }
};

// The product selection, passed by the page as an object keyed by its JSON keys.
template <>
struct ArgCodec<ProductInfo> {
    static constexpr const char* name = "product";
    static Result<ProductInfo> decode(const json& v) { return productInfoFromJson(v); }
};

template <>
struct ArgCodec<json> {
    static constexpr const char* name = "any";
    static Result<json> decode(const json& v) { return v; }
};

// Encoding of a method's result as the page's first result.
inline Result<json> encodeResult(const Status& s) {
    if (!s) return s.error();
    return json(nullptr);
}
template <class T>
Result<json> encodeResult(const T& v) {
    return json(v);
}
// Declared after the plain form so that a Result<T>'s value finds it.
template <class T>
Result<json> encodeResult(const Result<T>& r) {
    if (!r) return r.error();
    return encodeResult(r.value());
}

template <class M>
struct MethodTraits;
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const> {
    using Owner = C;
    using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> {
    using Owner = C;
    using Args = std::tuple<std::decay_t<A>...>;
};

// The object that owns an operation's method: App itself, or the service that
// App's accessor returns.
template <auto Accessor>
struct Owner {
    static decltype(auto) of(App& app) { return std::invoke(Accessor, app); }
};
template <>
struct Owner<nullptr> {
    static App& of(App& app) { return app; }
};

// One operation: `Method` of the object `Accessor` reaches from App (nullptr:
// of App itself). Arguments are decoded from the page's JSON list in the
// method's parameter order; the result is encoded as the page's first result.
template <auto Accessor, auto Method>
Operation bindTo(std::string name, Secrets secrets) {
    using Traits = MethodTraits<decltype(Method)>;
    using Args = typename Traits::Args;
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(Owner<Accessor>::of(std::declval<App&>()))>,
                                 typename Traits::Owner>,
                  "the accessor must return the object that owns the method");
    constexpr size_t N = std::tuple_size_v<Args>;
    Operation op;
    op.name = name;
    op.secrets = std::move(secrets.positions);
    auto addParamNames = [&]<size_t... I>(std::index_sequence<I...>) {
        (op.params.push_back(ArgCodec<std::tuple_element_t<I, Args>>::name), ...);
    };
    addParamNames(std::make_index_sequence<N>{});
    op.call = [name](App& app, const json& args) -> Result<json> {
        if (!args.is_array()) return Error(name + ": arguments must be a list");
        if (args.size() > N)
            return Error(name + " takes " + std::to_string(N) + " argument(s), got " + std::to_string(args.size()));
        std::string error;
        auto decodeOne = [&]<size_t I>(std::integral_constant<size_t, I>) {
            using T = std::tuple_element_t<I, Args>;
            static const json missing;
            auto r = ArgCodec<T>::decode(I < args.size() ? args[I] : missing);
            if (!r && error.empty()) error = name + ": argument " + std::to_string(I + 1) + ": " + r.error().text();
            return r ? std::move(r).value() : T{};
        };
        auto decodeAll = [&]<size_t... I>(std::index_sequence<I...>) {
            return Args{decodeOne(std::integral_constant<size_t, I>{})...};
        };
        Args decoded = decodeAll(std::make_index_sequence<N>{});
        if (!error.empty()) return Error(error);
        auto& owner = Owner<Accessor>::of(app);
        return std::apply(
            [&](auto&&... a) { return encodeResult(std::invoke(Method, owner, std::forward<decltype(a)>(a)...)); },
            std::move(decoded));
    };
    return op;
}

// A service's operation: bind<&App::host, &HostService::GetSystemInfo>("GetSystemInfo"),
// with its secret argument positions where it has any: bind<...>("ValidatePassword", Secrets{0}).
template <auto Accessor, auto Method>
Operation bind(std::string name, Secrets secrets = {}) {
    return bindTo<Accessor, Method>(std::move(name), std::move(secrets));
}

// One of App's own operations: bind<&App::GetVersion>("GetVersion").
template <auto Method>
Operation bind(std::string name, Secrets secrets = {}) {
    return bindTo<nullptr, Method>(std::move(name), std::move(secrets));
}

}  // namespace tarnwick::bindings
