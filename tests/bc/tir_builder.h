// Small constructors of typed-IR expressions and functions for tests.
#pragma once

#include <sstream>
#include <string>

#include "tir/types.h"

namespace orvel::bc::test {

namespace x = tir::expr;
using tir::Expr;

// The unit type is used for environment parameters and unit-valued expressions.
inline Type unit() {
  return Type::unit();
}
// Every constructor below goes through make. The span defaults to empty, so built expressions
// carry no source position.
inline Expr make(tir::ExprKind kind, Type ty, Span span = {}) {
  return Expr{std::move(kind), ty, span};
}
inline tir::ExprPtr box(Expr e) {
  return tir::boxed(std::move(e));
}
inline Expr var(const char* name, Type ty) {
  return make({x::Var{Symbol::new_(name)}}, ty);
}
// An int constant expression, unlike the int type in other test files.
inline Expr int_(std::int32_t v) {
  return make({x::Const{ast::Const{v}}}, Type::int_());
}
inline Expr bool_(bool v) {
  return make({x::Const{ast::Const{v}}}, Type::bool_());
}
inline Expr tuple(tir::ExprList elems, Type ty) {
  return make({x::Tuple{std::move(elems)}}, ty);
}
inline Expr unit_value() {
  return tuple({}, unit());
}
// The caller gives the result type, since a comparison's type differs from its operands' type.
inline Expr binop(ast::Binop op, Expr left, Expr right, Type ty) {
  return make({x::BinOp{box(std::move(left)), box(std::move(right)), op}}, ty);
}
inline Expr seq(Expr first, Expr second) {
  // The sequence takes the type of its second expression.
  Type ty = second.ty;
  return make({x::Seq{box(std::move(first)), box(std::move(second))}}, ty);
}
inline Expr let(const char* name, Expr e1, Expr e2) {
  // The binding records e1's type, and the whole let has e2's type.
  Type ty = e2.ty, bound = e1.ty;
  return make({x::Let{Symbol::new_(name), bound, box(std::move(e1)), box(std::move(e2))}}, ty);
}
inline Expr ret(Expr e) {
  Type ty = e.ty;
  return make({x::Return{box(std::move(e))}}, ty);
}
inline Expr loop(Expr body) {
  // Both loop and break are typed unit.
  return make({x::Loop{box(std::move(body))}}, unit());
}
inline Expr brk() {
  return make({x::Break{}}, unit());
}
inline Expr if_(Expr cond, Expr then_, Expr else_) {
  // The if takes its then-branch type; the else branch's type is not compared.
  Type ty = then_.ty;
  return make({x::If{box(std::move(cond)), box(std::move(then_)), box(std::move(else_))}}, ty);
}
inline Expr assign(Expr dst, Expr src) {
  return make({x::Assign{box(std::move(dst)), box(std::move(src))}}, unit());
}
inline Expr call(Expr f, tir::ExprList args, Type ty) {
  return make({x::Call{box(std::move(f)), std::move(args)}}, ty);
}
inline Expr project(Expr e, std::uint64_t i, Type ty) {
  return make({x::Project{box(std::move(e)), i}}, ty);
}
inline Expr index(Expr e, Expr i, Type ty) {
  return make({x::ArrayIndex{box(std::move(e)), box(std::move(i))}}, ty);
}
// Moves each argument into the list in argument order.
template <typename... E> tir::ExprList list(E... elems) {
  tir::ExprList out;
  (out.push_back(std::move(elems)), ...);
  return out;
}

// A function whose first parameter is the unit environment `env`.
inline tir::Function func(const char* name, std::vector<std::pair<const char*, Type>> params,
                          Type ret_ty, Expr body) {
  // Parameters start empty, and the return type goes in the signature.
  tir::Function f{{}, {}, std::move(body), Symbol::new_(name), {{}, ret_ty}};
  // Parameter 0 is always a unit `env`, so named parameters begin at index 1.
  f.params.push_back({{}, {Symbol::new_("env"), unit()}});
  for (auto [param, ty] : params)
    f.params.push_back({{}, {Symbol::new_(param), ty}});
  return f;
}

// Renders any streamable value with operator<< so its printed form can be compared as a string.
template <typename T> std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

} // namespace orvel::bc::test
