// Conversions between host values and engine values (`Wasmable`), and the
// adapter that turns a plain host function into an engine-callable function
// (`TypedFunc`): it derives both function types from the host signature and
// converts the arguments and the result on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ast/type.h"
#include "rt/result.h"
#include "rt/runtime.h"
#include "stdlib/host.h"
#include "wasm/func.h"
#include "wasm/objects.h"
#include "wasm/value.h"

namespace orvel::rt {

using stdlib::HostResult;
using stdlib::Unit;

// What a host function that asks for it receives first: the caller's store
// and its linear memory "memory", when the calling instance exports one.
struct HostContext {
  wasm::Store& store;
  std::optional<wasm::Memory> memory;
};

// The host view of an engine array of T (its elements are not converted).
template <typename T> struct ListView { wasm::ArrayRef array; };

// The text of `head` followed by that of `tail`, made when it becomes an
// engine value.
struct Concatenation {
  wasm::ExternRef head;
  wasm::ExternRef tail;
};

// Reading engine values as host values, with the messages of the failures;
// the most common inlined, their failures made out of line.
[[gnu::cold, gnu::noinline]] wasm::Error read_failure(const char* message);
inline Result<std::int32_t> read_i32(wasm::Val value) {
  if (value.kind() != wasm::Val::Kind::I32)
    return std::unexpected(read_failure("value should be i32"));
  return value.i32();
}
inline Result<float> read_f32(wasm::Val value) {
  if (value.kind() != wasm::Val::Kind::F32)
    return std::unexpected(read_failure("value should be f32"));
  return value.f32();
}
Result<bool> read_bool(wasm::Val value);
inline Result<wasm::ExternRef> read_extern(wasm::Val value) {
  if (value.kind() != wasm::Val::Kind::ExternRef)
    return std::unexpected(read_failure("string is not extern ref"));
  auto ref = value.externref();
  if (!ref) return std::unexpected(read_failure("string is null"));
  return *ref;
}
inline Result<std::string_view> read_text(wasm::Val value) {
  auto ref = read_extern(value);
  if (!ref) return std::unexpected(ref.error());
  return ref->text();
}
Result<wasm::ArrayRef> read_array(wasm::Val value);
// A new extern reference holding a copy of `head` followed by one of `tail`.
Result<wasm::Val> new_text(wasm::Store& store, std::string_view head, std::string_view tail = {});
// The text of `head` followed by that of `tail`.
Result<wasm::Val> concat_texts(wasm::Store& store, wasm::ExternRef head, wasm::ExternRef tail);
// The calling instance's linear memory "memory", if it exports one.
std::optional<wasm::Memory> memory_of(const wasm::Caller& caller);

template <typename T> struct Wasmable;

template <> struct Wasmable<std::int32_t> {
  static Type ty() { return Type::int_(); }
  static Result<std::int32_t> from_reduced(wasm::Val value, wasm::Store&) {
    return read_i32(value);
  }
  static Result<wasm::Val> to_val(std::int32_t value, const Runtime&, wasm::Store&) {
    return wasm::Val::i32(value);
  }
};

template <> struct Wasmable<float> {
  static Type ty() { return Type::float_(); }
  static Result<float> from_reduced(wasm::Val value, wasm::Store&) { return read_f32(value); }
  static Result<wasm::Val> to_val(float value, const Runtime&, wasm::Store&) {
    return wasm::Val::f32(value);
  }
};

template <> struct Wasmable<bool> {
  static Type ty() { return Type::bool_(); }
  static Result<bool> from_reduced(wasm::Val value, wasm::Store&) { return read_bool(value); }
};

template <> struct Wasmable<Unit> {
  static Type ty() { return Type::unit(); }
  static Result<wasm::Val> to_val(Unit, const Runtime& rt, wasm::Store&) { return rt.unit(); }
};

// Texts: the host view borrows the text of the extern reference; a view
// returned is copied into a new one.
template <> struct Wasmable<std::string_view> {
  static Type ty() { return Type::string(); }
  static Result<std::string_view> from_reduced(wasm::Val value, wasm::Store&) {
    return read_text(value);
  }
  static Result<wasm::Val> to_val(std::string_view text, const Runtime&, wasm::Store& store) {
    return new_text(store, text);
  }
};

template <> struct Wasmable<std::string> {
  static Type ty() { return Type::string(); }
  static Result<wasm::Val> to_val(const std::string& text, const Runtime&, wasm::Store& store) {
    return new_text(store, text);
  }
};

// Texts as the engine's references, for work on them without copies.
template <> struct Wasmable<wasm::ExternRef> {
  static Type ty() { return Type::string(); }
  static Result<wasm::ExternRef> from_reduced(wasm::Val value, wasm::Store&) {
    return read_extern(value);
  }
};

template <> struct Wasmable<Concatenation> {
  static Type ty() { return Type::string(); }
  static Result<wasm::Val> to_val(const Concatenation& text, const Runtime&, wasm::Store& store);
};

template <typename T> struct Wasmable<ListView<T>> {
  static Type ty() { return Type::array(Wasmable<T>::ty()); }
  static Result<ListView<T>> from_reduced(wasm::Val value, wasm::Store&) {
    auto array = read_array(value);
    if (!array) return std::unexpected(array.error());
    return ListView<T>{*array};
  }
};

template <typename T> struct Wasmable<std::vector<T>> {
  static Type ty() { return Type::array(Wasmable<T>::ty()); }
  static Result<wasm::Val> to_val(const std::vector<T>& list, const Runtime& rt,
                                  wasm::Store& store) {
    wasm::ValVec elements;
    elements.reserve(list.size());
    for (const T& item : list) {
      auto value = Wasmable<T>::to_val(item, rt, store);
      if (!value) return value;
      elements.push_back(*value);
    }
    return rt.alloc_array(store, elements, translate_ty(Wasmable<T>::ty()));
  }
};

// A program failure becomes the pending panic message; the result is then a
// placeholder of T's engine form.
template <typename T> struct Wasmable<HostResult<T>> {
  static Type ty() { return Wasmable<T>::ty(); }
  static Result<wasm::Val> to_val(const HostResult<T>& result, const Runtime& rt,
                                  wasm::Store& store) {
    if (result) return Wasmable<T>::to_val(*result, rt, store);
    rt.fail_program(result.error());
    if constexpr (std::is_same_v<T, Unit>)
      return rt.unit();
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
      return wasm::Val::null_externref();
    else
      return wasm::Val::default_of(translate_ty(Wasmable<T>::ty()));
  }
};

// A failed write to standard output fails the call at once.
template <typename T> struct Wasmable<stdlib::Written<T>> {
  static Type ty() { return Wasmable<T>::ty(); }
  static Result<wasm::Val> to_val(const stdlib::Written<T>& result, const Runtime& rt,
                                  wasm::Store& store) {
    if (!result) return std::unexpected(error(result.error().text));
    return Wasmable<T>::to_val(*result, rt, store);
  }
};

namespace detail {

template <typename T> using Host = std::remove_cvref_t<T>;

template <typename Sig> struct HostSignature;
template <typename R, typename... Args> struct HostSignature<R (*)(Args...)> {
  static constexpr bool with_context = false;
  using Result = R;
  using Inputs = std::tuple<Host<Args>...>;
};
template <typename R, typename... Args> struct HostSignature<R (*)(HostContext&, Args...)> {
  static constexpr bool with_context = true;
  using Result = R;
  using Inputs = std::tuple<Host<Args>...>;
};

template <typename... T> std::vector<Type> types_of(std::tuple<T...>*) {
  return {Wasmable<T>::ty()...};
}
template <typename Tuple> std::vector<Type> input_types() {
  return types_of(static_cast<Tuple*>(nullptr));
}

} // namespace detail

// The engine-callable form of the host function F.
template <auto F> class TypedFunc final : public WasmFunc {
  using Sig = detail::HostSignature<decltype(F)>;
  using R = typename Sig::Result;
  using Inputs = typename Sig::Inputs;
  static constexpr std::size_t kArity = std::tuple_size_v<Inputs>;

public:
  Type src_type() const override {
    return Type::func(detail::input_types<Inputs>(), Wasmable<R>::ty());
  }
  Type rt_type() const override {
    auto inputs = detail::input_types<Inputs>();
    inputs.insert(inputs.begin(), Type::unit());
    return Type::func(std::move(inputs), Wasmable<R>::ty());
  }

  Result<wasm::Val> call(const Runtime& rt, wasm::Caller& caller,
                         std::span<const wasm::Val> args) const override {
    if (args.size() != kArity + 1) return std::unexpected(ice("host function arity mismatch"));
    return call_with(rt, caller, args.subspan(1), std::make_index_sequence<kArity>{});
  }

private:
  template <std::size_t... I>
  static Result<wasm::Val> call_with(const Runtime& rt, wasm::Caller& caller,
                                     [[maybe_unused]] std::span<const wasm::Val> args,
                                     std::index_sequence<I...>) {
    wasm::Store& store = caller.store();
    // Conversions only read their values: all are made, and the first
    // failure in argument order is the call's.
    std::tuple<Result<std::tuple_element_t<I, Inputs>>...> converted{
        Wasmable<std::tuple_element_t<I, Inputs>>::from_reduced(args[I], store)...};
    const wasm::Error* failure = nullptr;
    ((failure = failure || std::get<I>(converted) ? failure : &std::get<I>(converted).error()),
     ...);
    if (failure) [[unlikely]]
      return std::unexpected(*failure);
    if constexpr (Sig::with_context) {
      HostContext context{store, memory_of(caller)};
      return Wasmable<R>::to_val(F(context, *std::move(std::get<I>(converted))...), rt, store);
    } else {
      return Wasmable<R>::to_val(F(*std::move(std::get<I>(converted))...), rt, store);
    }
  }
};

} // namespace orvel::rt
