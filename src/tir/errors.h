// Type errors and the deferred goals whose text one of them shows. Each error
// becomes a diagnostic report with one label at its span.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "ast/span.h"
#include "ast/type.h"
#include "diag/report.h"
#include "utils/symbol.h"

namespace orvel::tir {

namespace goal {
// `dst` = `src.field`
struct Projection {
  Type dst;
  Type src;
  std::size_t field;
};
// `func` callable with args `(args)`
struct CallArgs {
  Type func;
  std::vector<Type> args;
};
// `func` returns `ret_ty`
struct CallReturn {
  Type func;
  Type ret_ty;
};
} // namespace goal

struct TypeGoal {
  std::variant<goal::Projection, goal::CallArgs, goal::CallReturn> v;

  std::string debug() const;
};

// Prints the goal's types as recorded (not substituted).
std::ostream& operator<<(std::ostream& out, const TypeGoal& goal);

// The error variants: (name, fields). Every variant also has a last field `span`.
namespace type_error {
struct UndefinedVariable {
  Symbol name;
};
struct TypeMismatch {
  Type expected;
  Type actual;
};
struct InvalidCast {
  Type from;
  Type to;
};
struct InvalidProjectionType {
  Type ty;
};
struct InvalidProjectionIndex {
  std::size_t index;
};
struct NonNumericType {
  Type ty;
};
struct AmbiguousInference {
  Type ty;
};
struct UnsolvedGoal {
  TypeGoal goal;
};
struct UnknownStruct {
  Symbol name;
};
struct UnknownInterface {
  Symbol intf;
};
struct MethodNotFound {
  Symbol method;
  Type ty;
};
struct UnknownMethod {
  Symbol method;
  Symbol intf;
};
struct UnimplementedMethod {
  Symbol method;
};
struct MissingImpl {
  Symbol intf;
  Type ty;
};
struct InvalidMethodCall {};
struct InvalidMethodSig {};
struct WrongNumArgs {
  std::size_t expected;
  std::size_t actual;
};
// An interface type named in an annotation or used as a method receiver that
// no interface declaration defines.
struct UndefinedInterface {
  Symbol intf;
};
} // namespace type_error

struct TypeError {
  std::variant<type_error::UndefinedVariable, type_error::TypeMismatch, type_error::InvalidCast,
               type_error::InvalidProjectionType, type_error::InvalidProjectionIndex,
               type_error::NonNumericType, type_error::AmbiguousInference, type_error::UnsolvedGoal,
               type_error::UnknownStruct, type_error::UnknownInterface, type_error::MethodNotFound,
               type_error::UnknownMethod, type_error::UnimplementedMethod, type_error::MissingImpl,
               type_error::InvalidMethodCall, type_error::InvalidMethodSig,
               type_error::WrongNumArgs, type_error::UndefinedInterface>
      v;
  Span span;

  // The message.
  std::string message() const;
  // The label text; empty where the error has none.
  std::string label() const;
  std::string debug() const;
  // The diagnostic: the message and one (non-primary) label at the span.
  diag::Report into_report() const;
};

std::ostream& operator<<(std::ostream& out, const TypeError& error);

// Shorthand for raising an error: the report of `kind` at `span`.
template <typename K> diag::Report type_error_report(K kind, Span span) {
  return TypeError{std::move(kind), span}.into_report();
}

// A diagnostic of its own at `span`, used for the few checks that are not type
// errors ("Breaking outside of loop", "invalid place", duplicate functions).
diag::Report plain_report(std::string message, Span span);
// The diagnostic for calling a value that is not a function: "no", no label.
diag::Report not_callable_report();

} // namespace orvel::tir
