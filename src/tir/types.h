// The typed IR: the syntax tree after type checking, every expression carrying
// its final type and span, every binding a unique name, struct construction
// positional and method calls resolved to an interface.
//
// Invariants by stage:
// - after checking: no type contains a hole; no Closure node exists;
// - after desugaring: no While node; every If has an else branch;
// - after closure conversion: no Lambda node; every function's first parameter
//   is `env`; a Var names only a local (parameter, `env` or let binding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ast/span.h"
#include "ast/type.h"
#include "ast/types.h"
#include "utils/symbol.h"

namespace orvel::tir {

using ast::Annotation;
using ast::Binop;
using ast::Param;

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
using ExprList = std::vector<Expr>;
using ParamList = std::vector<Spanned<Param>>;

// An interface method: lowering turns it into the method's slot, its position
// in the interface's signature list.
struct MethodRef {
  Symbol interface;
  Symbol method;

  std::string debug() const;
};

// The expression kinds, in variant order. Each states its number of fields
// (utils/fields.h), by which the walks of visit.h and the deep copy bind them.
namespace expr {
struct Var {
  Symbol name; // the unique name
  // The reference resolved to a global binding (a program function or a
  // standard-library entry); closure conversion turns exactly these into closures.
  bool global = false;
  static constexpr std::size_t kFields = 2;
};
struct Const {
  ast::Const value;
  static constexpr std::size_t kFields = 1;
};
struct Tuple {
  ExprList elems; // empty: the unit value
  static constexpr std::size_t kFields = 1;
};
// Field values in declaration order; the struct's name is only in the node's type.
struct Struct {
  ExprList fields;
  static constexpr std::size_t kFields = 1;
};
struct Project {
  ExprPtr e;
  std::uint64_t i;
  static constexpr std::size_t kFields = 2;
};
struct ArrayLit {
  ExprList elems;
  static constexpr std::size_t kFields = 1;
};
struct ArrayCopy {
  ExprPtr value;
  ExprPtr len;
  static constexpr std::size_t kFields = 2;
};
struct ArrayIndex {
  ExprPtr e;
  ExprPtr i;
  static constexpr std::size_t kFields = 2;
};
struct BinOp {
  ExprPtr left;
  ExprPtr right;
  Binop op;
  static constexpr std::size_t kFields = 3;
};
// Numeric cast, or struct value to interface value.
struct Cast {
  ExprPtr e;
  Type ty;
  static constexpr std::size_t kFields = 2;
};
struct Call {
  ExprPtr f;
  ExprList args;
  static constexpr std::size_t kFields = 2;
};
// A call of an interface method on a value of interface type.
struct MethodCall {
  ExprPtr receiver;
  MethodRef method;
  ExprList args;
  static constexpr std::size_t kFields = 3;
};
struct Lambda {
  ParamList params;
  ParamList env; // the captured variables (unique name, type, empty span)
  Type ret_ty;
  ExprPtr body;
  static constexpr std::size_t kFields = 4;
};
// The function value of the named function with its captured values, one per
// element of that function's environment tuple.
struct Closure {
  Symbol f;
  ExprList env;
  static constexpr std::size_t kFields = 2;
};
struct Seq {
  ExprPtr first;
  ExprPtr second;
  static constexpr std::size_t kFields = 2;
};
struct Let {
  Symbol name; // the unique name
  Type ty;
  ExprPtr e1;
  ExprPtr e2;
  static constexpr std::size_t kFields = 4;
};
struct Return {
  ExprPtr value;
  static constexpr std::size_t kFields = 1;
};
struct Loop {
  ExprPtr body;
  static constexpr std::size_t kFields = 1;
};
struct While {
  ExprPtr cond;
  ExprPtr body;
  static constexpr std::size_t kFields = 2;
};
struct Break {
  static constexpr std::size_t kFields = 0;
};
struct If {
  ExprPtr cond;
  ExprPtr then_;
  ExprPtr else_; // null when absent
  static constexpr std::size_t kFields = 3;
};
// Stores `src` into the place `dst` (a Var, Project or ArrayIndex).
struct Assign {
  ExprPtr dst;
  ExprPtr src;
  static constexpr std::size_t kFields = 2;
};
} // namespace expr

struct ExprKind {
  std::variant<expr::Var, expr::Const, expr::Tuple, expr::Struct, expr::Project, expr::ArrayLit,
               expr::ArrayCopy, expr::ArrayIndex, expr::BinOp, expr::Cast, expr::Call,
               expr::MethodCall, expr::Lambda, expr::Closure, expr::Seq, expr::Let, expr::Return,
               expr::Loop, expr::While, expr::Break, expr::If, expr::Assign>
      v;

  template <typename T> T* as() { return std::get_if<T>(&v); }
  template <typename T> const T* as() const { return std::get_if<T>(&v); }
  std::string debug() const;
};

struct Expr {
  ExprKind kind;
  Type ty;
  Span span;

  std::string debug() const;
};

ExprPtr boxed(Expr expr);
// Copies the kind with all sub-expressions; types and symbols are shared handles.
Expr deep_copy(const Expr& expr);

struct Function {
  ParamList params; // unique names; after closure conversion `env` comes first
  std::vector<Annotation> annots;
  Expr body;
  Symbol name;
  Spanned<Type> ret_ty; // the unit type with the span 0..0 when none is written

  // The function type of the parameter types and the return type.
  Type ty() const;
};

struct Program {
  std::vector<Function> functions;
};

} // namespace orvel::tir
