// The walks over the typed IR: every node's parts, from the fields that each
// kind states, and the mutating visitor. A pass derives from VisitMut<Pass>
// and hides the operations it needs; calls are bound at compile time.
#pragma once

#include <type_traits>
#include <variant>

#include "tir/types.h"
#include "utils/fields.h"

namespace orvel::tir {

// Calls `on_expr` on each sub-expression of `curr` and `on_type` on each type
// it holds, with the span that the type is written at (a parameter's, else the
// node's), in field order. `curr` may be const.
template <typename E, typename OnExpr, typename OnType>
void for_each_part(E& curr, OnExpr&& on_expr, OnType&& on_type) {
  auto part = [&](auto& field) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<T, ExprPtr>) {
      if (field) on_expr(*field);
    } else if constexpr (std::is_same_v<T, ExprList>) {
      for (auto& e : field)
        on_expr(e);
    } else if constexpr (std::is_same_v<T, Type>) {
      on_type(field, curr.span);
    } else if constexpr (std::is_same_v<T, ParamList>) {
      for (auto& p : field)
        on_type(p.value.ty, p.span);
    } else {
      // A field that holds neither expressions nor types.
      static_assert(std::is_same_v<T, Symbol> || std::is_same_v<T, bool> ||
                    std::is_same_v<T, ast::Const> || std::is_same_v<T, std::uint64_t> ||
                    std::is_same_v<T, Binop> || std::is_same_v<T, MethodRef>);
    }
  };
  std::visit(
      [&](auto& node) { std::apply([&](auto&... f) { (part(f), ...); }, utils::fields(node)); },
      curr.kind.v);
}

// Calls `f` on each direct sub-expression of `curr` in order.
template <typename E, typename F> void for_each_subexpr(E& curr, F&& f) {
  for_each_part(curr, f, [](auto&, Span) {});
}

template <typename Derived> struct VisitMut {
  Derived& self() { return static_cast<Derived&>(*this); }

  void visit_program(Program& program) {
    for (Function& func : program.functions)
      self().visit_function(func);
  }

  void visit_function(Function& func) {
    for (Spanned<Param>& param : func.params)
      self().visit_type(param.value.ty, param.span);
    self().visit_type(func.ret_ty.value, func.ret_ty.span);
    self().visit_texpr(func.body);
  }

  void visit_texpr(Expr& curr) {
    self().visit_type(curr.ty, curr.span);
    self().super_visit_texpr(curr);
  }

  void visit_type(Type& /*ty*/, Span /*span*/) {}

  // Visits the parts of one node in order.
  void super_visit_texpr(Expr& curr) {
    for_each_part(
        curr, [&](Expr& e) { self().visit_texpr(e); },
        [&](Type& ty, Span span) { self().visit_type(ty, span); });
  }
};

} // namespace orvel::tir
