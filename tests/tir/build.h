// Small builders for syntax trees in tests. Spans default to 0..0; `at` sets one.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/types.h"

namespace orvel::build {

using ast::Expr;
using ast::ExprKind;
using ast::ExprList;
namespace ax = ast::expr;

// Returns the expression with its span replaced; wrap any builder's result to give it a position.
inline Expr at(Expr e, std::uint32_t start, std::uint32_t end) {
  e.span = Span{start, end};
  return e;
}

// Wraps any expression kind into an Expr with an empty span; every expression builder below goes
// through it.
template <typename K> Expr mk(K kind) {
  return Expr{Span{}, ExprKind{std::move(kind)}};
}

// The fold expression moves the arguments into the list left to right.
template <typename... Es> ExprList list(Es... es) {
  ExprList out;
  (out.push_back(std::move(es)), ...);
  return out;
}

inline Symbol sym(const char* name) {
  return Symbol::new_(name);
}
inline Expr var(const char* name) {
  return mk(ax::Var{sym(name)});
}
// The C++ argument type picks the kind of ast::Const, so int_(1) and float_(1) build different
// constants.
inline Expr int_(std::int32_t v) {
  return mk(ax::Const{ast::Const{v}});
}
inline Expr float_(float v) {
  return mk(ax::Const{ast::Const{v}});
}
inline Expr bool_(bool v) {
  return mk(ax::Const{ast::Const{v}});
}
inline Expr str(const char* v) {
  return mk(ax::Const{ast::Const{std::string(v)}});
}
inline Expr bin(ast::Binop op, Expr l, Expr r) {
  return mk(ax::BinOp{op, ast::boxed(std::move(l)), ast::boxed(std::move(r))});
}
inline Expr tuple(ExprList elems) {
  return mk(ax::Tuple{std::move(elems)});
}
inline Expr project(Expr e, std::size_t i) {
  return mk(ax::Project{ast::boxed(std::move(e)), i});
}
inline Expr array(ExprList elems) {
  return mk(ax::ArrayLit{std::move(elems)});
}
inline Expr index(Expr a, Expr i) {
  return mk(ax::ArrayIndex{ast::boxed(std::move(a)), ast::boxed(std::move(i))});
}
inline Expr new_(const char* s, ExprList args) {
  return mk(ax::New{sym(s), std::move(args)});
}
inline Expr method(Expr r, const char* m, ExprList args) {
  return mk(ax::MethodCall{ast::boxed(std::move(r)), sym(m), std::move(args)});
}
inline Expr cast(Expr e, Type ty) {
  return mk(ax::Cast{ast::boxed(std::move(e)), ty});
}
inline Expr call(Expr f, ExprList args) {
  return mk(ax::Call{ast::boxed(std::move(f)), std::move(args)});
}
inline Expr seq(Expr a, Expr b) {
  return mk(ax::Seq{ast::boxed(std::move(a)), ast::boxed(std::move(b))});
}
// A nullopt ty leaves the binding unannotated.
inline Expr let(const char* x, std::optional<Type> ty, Expr v, Expr body) {
  return mk(ax::Let{sym(x), ty, ast::boxed(std::move(v)), ast::boxed(std::move(body))});
}
inline Expr ret(Expr e) {
  return mk(ax::Return{ast::boxed(std::move(e))});
}
// The two-argument form leaves the else branch null.
inline Expr if_(Expr c, Expr t) {
  return mk(ax::If{ast::boxed(std::move(c)), ast::boxed(std::move(t)), nullptr});
}
inline Expr if_(Expr c, Expr t, Expr f) {
  return mk(ax::If{ast::boxed(std::move(c)), ast::boxed(std::move(t)), ast::boxed(std::move(f))});
}
inline Expr loop(Expr body) {
  return mk(ax::Loop{ast::boxed(std::move(body))});
}
inline Expr while_(Expr c, Expr body) {
  return mk(ax::While{ast::boxed(std::move(c)), ast::boxed(std::move(body))});
}
inline Expr brk() {
  return mk(ax::Break{});
}
inline Expr assign(Expr place, Expr value) {
  return mk(ax::Assign{ast::boxed(std::move(place)), ast::boxed(std::move(value))});
}
// Unit is the empty tuple.
inline Expr unit() {
  return tuple({});
}

inline Spanned<ast::Param> param(const char* name, Type ty, Span span = {}) {
  return {span, ast::Param{sym(name), ty}};
}
using Params = std::vector<Spanned<ast::Param>>;

inline Expr lambda(Params params, Type ret, Expr body) {
  return mk(ax::Lambda{std::move(params), ret, ast::boxed(std::move(body))});
}

// With ret as nullopt, ret_ty stays unset; the name gets an empty span.
inline ast::Function fn(const char* name, Params params, std::optional<Type> ret, Expr body) {
  ast::Function f;
  f.name = {Span{}, sym(name)};
  f.params = std::move(params);
  if (ret) f.ret_ty = Spanned<Type>{Span{}, *ret};
  f.body = std::move(body);
  return f;
}

// Gives one empty span per field so that fields and spans stay the same length.
inline ast::StructDef struct_(const char* name, std::vector<Type> fields) {
  std::vector<Span> spans(fields.size());
  return {sym(name), std::move(fields), Span{}, std::move(spans)};
}

// A method signature is stored as a function type of its inputs and output; Self is written as
// Type::self_() in the inputs.
inline ast::MethodSig sig(const char* name, std::vector<Type> inputs, Type output) {
  return {{Span{}, sym(name)}, Type::func(std::move(inputs), output)};
}

inline ast::Interface interface(const char* name, std::vector<ast::MethodSig> sigs) {
  return {{Span{}, sym(name)}, std::move(sigs)};
}

// Methods are appended in argument order, which ImplListsMethodsInImplOrder depends on.
template <typename... Fs> ast::Impl impl(const char* intf, const char* type, Fs... methods) {
  ast::Impl out{{Span{}, sym(intf)}, {Span{}, sym(type)}, {}};
  (out.methods.push_back(std::move(methods)), ...);
  return out;
}

// Each item is wrapped in ast::Item and appended in argument order.
template <typename... Items> ast::Ast program(Items... items) {
  ast::Ast out;
  (out.program.items.push_back(ast::Item{std::move(items)}), ...);
  return out;
}

} // namespace orvel::build
