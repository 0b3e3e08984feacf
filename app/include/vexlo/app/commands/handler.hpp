// What a command's handler is given: CommandIn<C>, the parameters of row C
// already taken and checked by the dispatcher, read through the row's
// declaration. A key the row does not declare, or a managed object it does not
// take, does not build:
//
//     t.on([](const In<"photos_among">& in) {
//         return db_of(in).photos_among(in.get<"ids">(), in.get<"photosOnly">(), ...);
//     });
//
// get<"key">() is the argument as its declared type (std::optional of it for
// an Opt argument, empty when missing or null). The handler returns its reply
// type, or core::Result of it (core::Status for a null reply); a failure is
// answered with the error's user message, so a handler that answers its own
// sentence or an error's log form returns VexloError::invalid(text).
// A CommandIn lives for one call on the thread that runs the handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app::commands {

namespace detail {
template <class L>
struct ValuesOf;
template <class... P>
struct ValuesOf<Params<P...>> {
    using type = std::tuple<typename P::value_type...>;
};
}  // namespace detail

template <class C>
class CommandIn {
    using Values = typename detail::ValuesOf<typename C::json_params>::type;

public:
    using command = C;

    // Reads every JSON argument of the row; the dispatcher has checked them.
    explicit CommandIn(Invocation& inv) : inv_(inv) {
        read(typename C::json_params{}, std::make_index_sequence<std::tuple_size_v<Values>>{});
    }

    static constexpr std::string_view name() { return C::name.view(); }

    template <Name K>
    const auto& get() const {
        static_assert(has_arg<C, K>, "the command's row declares no argument of this key");
        return std::get<detail::KeyIndex<typename C::json_params, K>::value>(values_);
    }

    AppState& state() const {
        static_assert(takes<C, ParamDef::Source::State>, "the command's row does not take the AppState (State)");
        return *inv_.state;
    }
    // For work handed to another thread, which must hold the state itself.
    const std::shared_ptr<AppState>& shared_state() const {
        static_assert(takes<C, ParamDef::Source::State>, "the command's row does not take the AppState (State)");
        return inv_.state;
    }
    find::FindState& find() const {
        static_assert(takes<C, ParamDef::Source::Find>, "the command's row does not take the FindState (Find)");
        return *inv_.find;
    }
    find::FindJob& job() const {
        static_assert(takes<C, ParamDef::Source::Job>, "the command's row does not take the FindJob (Job)");
        return *inv_.job;
    }
    AutoScan& autoscan() const {
        static_assert(takes<C, ParamDef::Source::Auto>, "the command's row does not take the AutoScan (Auto)");
        return *inv_.autoscan;
    }
    // The application handle never fails; every row may use it.
    App& app() const { return inv_.app; }
    const std::string& window() const {
        static_assert(takes<C, ParamDef::Source::Window>, "the command's row does not take the window (Window)");
        return inv_.window();
    }
    // Whether the body came as raw bytes rather than JSON arguments.
    bool raw() const {
        static_assert(takes<C, ParamDef::Source::Raw>, "the command's row does not take the raw request (Raw)");
        return inv_.call.raw;
    }
    std::string_view body() const {
        static_assert(takes<C, ParamDef::Source::Raw>, "the command's row does not take the raw request (Raw)");
        return inv_.body();
    }
    std::optional<std::string> header(std::string_view lower_name) const {
        static_assert(takes<C, ParamDef::Source::Raw>, "the command's row does not take the raw request (Raw)");
        return inv_.header(lower_name);
    }

private:
    template <class... P, std::size_t... I>
    void read(Params<P...>, std::index_sequence<I...>) {
        (read_one<P>(std::get<I>(values_)), ...);
    }
    template <class P, class V>
    void read_one(V& out) {
        const core::json::Value* v = inv_.args.find(P::key);
        if (!v || v->is_null()) return;
        if (auto r = core::json::read<typename P::type>(*v)) out = std::move(*r);
    }

    Invocation& inv_;
    Values values_{};
};

namespace detail {

// The CommandIn a handler takes, from its parameter.
template <class F>
struct HandlerIn : HandlerIn<decltype(&F::operator())> {};
template <class R, class A>
struct HandlerIn<R (*)(A)> {
    using type = std::remove_cvref_t<A>;
};
template <class R, class A>
struct HandlerIn<R(A)> : HandlerIn<R (*)(A)> {};
template <class R, class L, class A>
struct HandlerIn<R (L::*)(A) const> : HandlerIn<R (*)(A)> {};
template <class R, class L, class A>
struct HandlerIn<R (L::*)(A)> : HandlerIn<R (*)(A)> {};

template <class T>
struct ResultOf {
    using type = core::Result<T>;
};
template <>
struct ResultOf<void> {
    using type = core::Status;
};

}  // namespace detail

template <class F>
using HandlerInOf = typename detail::HandlerIn<std::remove_cvref_t<F>>::type;

// What a handler of row C returns.
template <class C>
using ResultOf = typename detail::ResultOf<typename C::reply>::type;

// The reply of a handler's result: the value written as JSON, null, or the
// error's user message.
template <class C, class X>
Reply to_reply(X&& result) {
    static_assert(std::is_convertible_v<X&&, ResultOf<C>>,
                  "the handler does not answer its row's reply type (or a core::Result of it)");
    ResultOf<C> r = std::forward<X>(result);
    if (!r) return Reply::failure(r.error());
    if constexpr (std::is_void_v<typename C::reply>)
        return Reply::null();
    else
        return Reply::value(core::json::write(*r));
}

// The error's log form as the answer ("database: ..."), for the commands that
// answer failures that way.
inline core::VexloError as_log_form(const core::VexloError& e) { return core::VexloError::invalid(e.log_form()); }

}  // namespace vexlo::app::commands
