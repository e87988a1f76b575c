// Orvel types: interned TypeKinds, compared and hashed by identity.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/symbol.h"

namespace orvel {

struct TypeKind;

// A one-pointer handle to an interned TypeKind. Structurally equal kinds are the
// same handle, so equality and hashing use identity. The default value is a
// null placeholder that must be assigned before use.
class Type {
public:
  Type() = default;

  static Type new_(TypeKind kind);
  static Type int_();
  static Type float_();
  static Type bool_();
  static Type string();
  static Type unit();
  static Type self_();
  static Type struct_(Symbol name);
  static Type interface(Symbol name);
  static Type tuple(std::vector<Type> elems);
  static Type array(Type elem);
  static Type func(std::vector<Type> inputs, Type output);
  static Type hole(std::size_t number);

  const TypeKind& kind() const { return *kind_; }
  const TypeKind* operator->() const { return kind_; }
  explicit operator bool() const { return kind_ != nullptr; }
  const void* identity() const { return kind_; }

  // The variant payload if this type is of kind T, else null.
  template <typename T> const T* as() const;
  template <typename T> bool is() const { return as<T>() != nullptr; }
  bool is_unit() const;

  // Debug form: Type(<kind debug form>).
  std::string debug() const;

  friend bool operator==(Type a, Type b) { return a.kind_ == b.kind_; }
  // The structural order of the kinds (consistent with identity).
  friend std::strong_ordering operator<=>(Type a, Type b);

private:
  explicit Type(const TypeKind* kind) : kind_(kind) {}
  const TypeKind* kind_ = nullptr;
};

namespace kind {
struct Int {};
struct Float {};
struct Bool {};
struct String {};
struct Self_ {};
struct Tuple {
  std::vector<Type> elems;
};
struct Array {
  Type elem;
};
struct Func {
  std::vector<Type> inputs;
  Type output;
};
struct Struct {
  Symbol name;
};
struct Interface {
  Symbol name;
};
struct Hole {
  std::size_t number;
};
} // namespace kind

struct TypeKind {
  std::variant<kind::Int, kind::Float, kind::Bool, kind::String, kind::Self_, kind::Tuple,
               kind::Array, kind::Func, kind::Struct, kind::Interface, kind::Hole>
      v;

  // Structural equivalence: Self and holes are equivalent to nothing.
  bool equiv(const TypeKind& other) const;
  std::string debug() const;
  friend std::strong_ordering operator<=>(const TypeKind& a, const TypeKind& b);
  // Shallow equality: same variant, payload handles identical.
  friend bool operator==(const TypeKind& a, const TypeKind& b);
};

template <typename T> const T* Type::as() const {
  return std::get_if<T>(&kind_->v);
}

// Applies `f` to each component type of a tuple, array or function type.
template <typename F> void for_each_child(Type t, F&& f) {
  if (const auto* tuple = t.as<kind::Tuple>()) {
    for (Type e : tuple->elems)
      f(e);
  } else if (const auto* array = t.as<kind::Array>()) {
    f(array->elem);
  } else if (const auto* func = t.as<kind::Func>()) {
    for (Type e : func->inputs)
      f(e);
    f(func->output);
  }
}

std::ostream& operator<<(std::ostream& out, Type type);
std::ostream& operator<<(std::ostream& out, const TypeKind& kind);

// JSON form: the kind in the externally tagged form.
void to_json(nlohmann::ordered_json& json, Type type);

} // namespace orvel

template <> struct std::hash<orvel::Type> {
  std::size_t operator()(orvel::Type t) const noexcept {
    return std::hash<const void*>{}(t.identity());
  }
};
