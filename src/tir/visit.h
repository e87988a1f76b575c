// The mutating visitor over the typed IR. A pass derives from
// VisitMut<Pass> and hides the operations it needs; calls are bound at
// compile time.
#pragma once

#include "tir/types.h"

namespace orvel::tir {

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
    auto list = [&](ExprList& exprs) {
      for (Expr& e : exprs)
        self().visit_texpr(e);
    };
    auto& d = self();
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, expr::Tuple> || std::is_same_v<T, expr::ArrayLit>) {
            list(node.elems);
          } else if constexpr (std::is_same_v<T, expr::Struct>) {
            list(node.fields);
          } else if constexpr (std::is_same_v<T, expr::Closure>) {
            list(node.env);
          } else if constexpr (std::is_same_v<T, expr::Project>) {
            d.visit_texpr(*node.e);
          } else if constexpr (std::is_same_v<T, expr::Return>) {
            d.visit_texpr(*node.value);
          } else if constexpr (std::is_same_v<T, expr::Loop>) {
            d.visit_texpr(*node.body);
          } else if constexpr (std::is_same_v<T, expr::Cast>) {
            d.visit_texpr(*node.e);
            d.visit_type(node.ty, curr.span);
          } else if constexpr (std::is_same_v<T, expr::Call>) {
            d.visit_texpr(*node.f);
            list(node.args);
          } else if constexpr (std::is_same_v<T, expr::MethodCall>) {
            d.visit_texpr(*node.receiver);
            list(node.args);
          } else if constexpr (std::is_same_v<T, expr::Lambda>) {
            for (Spanned<Param>& p : node.params)
              d.visit_type(p.value.ty, p.span);
            for (Spanned<Param>& p : node.env)
              d.visit_type(p.value.ty, p.span);
            d.visit_type(node.ret_ty, curr.span);
            d.visit_texpr(*node.body);
          } else if constexpr (std::is_same_v<T, expr::Let>) {
            d.visit_type(node.ty, curr.span);
            d.visit_texpr(*node.e1);
            d.visit_texpr(*node.e2);
          } else if constexpr (std::is_same_v<T, expr::If>) {
            d.visit_texpr(*node.cond);
            d.visit_texpr(*node.then_);
            if (node.else_) d.visit_texpr(*node.else_);
          } else if constexpr (std::is_same_v<T, expr::ArrayCopy>) {
            d.visit_texpr(*node.value);
            d.visit_texpr(*node.len);
          } else if constexpr (std::is_same_v<T, expr::ArrayIndex>) {
            d.visit_texpr(*node.e);
            d.visit_texpr(*node.i);
          } else if constexpr (std::is_same_v<T, expr::BinOp>) {
            d.visit_texpr(*node.left);
            d.visit_texpr(*node.right);
          } else if constexpr (std::is_same_v<T, expr::Seq>) {
            d.visit_texpr(*node.first);
            d.visit_texpr(*node.second);
          } else if constexpr (std::is_same_v<T, expr::While>) {
            d.visit_texpr(*node.cond);
            d.visit_texpr(*node.body);
          } else if constexpr (std::is_same_v<T, expr::Assign>) {
            d.visit_texpr(*node.dst);
            d.visit_texpr(*node.src);
          }
          // Var, Const, Break: no parts.
        },
        curr.kind.v);
  }
};

} // namespace orvel::tir
