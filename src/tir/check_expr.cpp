// The typing rule of each syntax-tree expression kind: builds the typed node
// and records equalities, numeric and cast constraints and goals for solving.
#include <algorithm>

#include "tir/result.h"
#include "tir/tcx.h"
#include "utils/panic.h"

namespace orvel::tir {
namespace {

namespace ax = ast::expr;

// Wraps a type-error kind and a span as the unexpected value of a Result, so a rule can return it
// directly.
template <typename K> std::unexpected<diag::Report> fail(K kind, Span span) {
  return std::unexpected(type_error_report(std::move(kind), span));
}

Expr node(auto kind, Type ty, Span span) {
  return Expr{ExprKind{std::move(kind)}, ty, span};
}

// Whether `e` is a place: a chain of projections and indexes ending in a local.
bool is_place(const Expr& e) {
  // Walks down through projections and indexes. Reaching a global variable, or any other kind of
  // expression, means it is not a place. So x.0[i] is a place when x is a local, and f().0 is not.
  const Expr* curr = &e;
  while (true) {
    if (const auto* var = curr->kind.as<expr::Var>()) return !var->global;
    if (const auto* proj = curr->kind.as<expr::Project>())
      curr = proj->e.get();
    else if (const auto* index = curr->kind.as<expr::ArrayIndex>())
      curr = index->e.get();
    else
      return false;
  }
}

// Visited over an expression's variant. Each operator() returns the typed node or the first error.
// Type agreement is not decided here: the constraints are recorded in tcx for the solver.
struct Checker {
  Tcx& tcx;
  Span span; // of the expression being checked

  Result<ExprPtr> boxed_check(const ast::ExprPtr& e) {
    ORVEL_TRY(Expr typed, tcx.check_expr(*e));
    return boxed(std::move(typed));
  }

  Result<ExprList> check_list(const ast::ExprList& list) {
    ExprList out;
    out.reserve(list.size());
    for (const ast::Expr& e : list) {
      ORVEL_TRY(Expr typed, tcx.check_expr(e));
      out.push_back(std::move(typed));
    }
    return out;
  }

  static std::vector<Type> types_of(const ExprList& list) {
    std::vector<Type> out;
    out.reserve(list.size());
    for (const Expr& e : list)
      out.push_back(e.ty);
    return out;
  }

  // Checks each argument against its expected type, in order.
  Result<ExprList> check_args(const ast::ExprList& args, std::span<const Type> expected) {
    ExprList out;
    out.reserve(args.size());
    // Callers compare the counts first, because the loop indexes expected by the argument's
    // position.
    for (std::size_t i = 0; i < args.size(); ++i) {
      ORVEL_TRY(Expr a, tcx.check_expr(args[i]));
      // Records an equality instead of comparing, so a mismatch is reported when tcx solves, not
      // here.
      tcx.ty_equiv(expected[i], a.ty, a.span);
      out.push_back(std::move(a));
    }
    return out;
  }

  Result<Expr> operator()(const ax::Var& e) {
    // Each source name maps to a stack of bindings, and the innermost one, at the back, shadows
    // the others.
    auto it = tcx.globals.vars.find(e.name);
    if (it == tcx.globals.vars.end() || it->second.empty())
      return fail(type_error::UndefinedVariable{e.name}, span);
    const VarInfo& top = it->second.back();
    // A local use is noted on the innermost body so that the lambda rule can decide later what to
    // capture; globals are never noted.
    if (!top.global && !tcx.bodies.empty()) tcx.bodies.back().reference(e.name, top.name);
    return node(expr::Var{top.name, top.global}, top.ty, span);
  }

  Result<Expr> operator()(const ax::Const& e) {
    return node(expr::Const{e.value}, e.value.ty(), span);
  }

  Result<Expr> operator()(const ax::New& e) {
    auto it = tcx.globals.structs.find(e.name);
    if (it == tcx.globals.structs.end()) return fail(type_error::UnknownStruct{e.name}, span);
    const std::vector<Type> fields = it->second;
    // Counts are compared first because check_args indexes the field types by argument position.
    if (fields.size() != e.args.size())
      return fail(type_error::WrongNumArgs{fields.size(), e.args.size()}, span);
    ORVEL_TRY(ExprList args, check_args(e.args, fields));
    return node(expr::Struct{std::move(args)}, Type::struct_(e.name), span);
  }

  Result<Expr> operator()(const ax::MethodCall& e);

  const ast::MethodSig* find_sig(Symbol interface, Symbol method) const {
    // at() throws for an unknown interface. The callers pass names from interface_order, or an
    // interface name whose presence they have already checked.
    const std::vector<ast::MethodSig>& sigs = tcx.globals.interfaces.at(interface);
    auto it = std::find_if(sigs.begin(), sigs.end(),
                           [&](const ast::MethodSig& s) { return s.name.value == method; });
    return it == sigs.end() ? nullptr : &*it;
  }

  // The interface of `method` on a struct receiver: among the interfaces that
  // declare it, the one that the struct implements.
  Result<Symbol> interface_for(Symbol method, Symbol strukt, Type rty) const {
    std::vector<Symbol> declaring, implemented;
    // Walks interface_order, so the interface named in an error and the ambiguous pair come out in
    // a fixed order rather than in map order.
    for (Symbol name : tcx.interface_order) {
      if (!find_sig(name, method)) continue;
      declaring.push_back(name);
      if (tcx.globals.impls.contains(ImplKey{name, strukt})) implemented.push_back(name);
    }
    if (declaring.empty()) return fail(type_error::MethodNotFound{method, rty}, span);
    // When no interface that declares the method is implemented by the struct, the error names the
    // first declaring interface.
    if (implemented.empty()) return fail(type_error::MissingImpl{declaring.front(), rty}, span);
    // Two or more implemented interfaces that declare the method make the call ambiguous; the
    // error names only the first two.
    if (implemented.size() > 1)
      return std::unexpected(plain_report(
          "method `" + std::string(method.text()) + "` of type " + std::string(strukt.text()) +
              " is ambiguous: interfaces " + std::string(implemented[0].text()) + " and " +
              std::string(implemented[1].text()) + " both declare it",
          span));
    return implemented.front();
  }

  Result<Expr> operator()(const ax::Tuple& e) {
    ORVEL_TRY(ExprList elems, check_list(e.elems));
    Type ty = Type::tuple(types_of(elems));
    return node(expr::Tuple{std::move(elems)}, ty, span);
  }

  Result<Expr> operator()(const ax::Project& e) {
    ORVEL_TRY(ExprPtr tuple, boxed_check(e.tuple));
    // The tuple's type may not be known yet, so a Projection goal ties the hole h to element
    // e.index of that type, for the solver to settle.
    Type h = tcx.fresh_hole();
    tcx.infcx.goal(TypeGoal{goal::Projection{h, tuple->ty, e.index}}, span);
    return node(expr::Project{std::move(tuple), e.index}, h, span);
  }

  Result<Expr> operator()(const ax::ArrayLit& e) {
    ORVEL_TRY(ExprList elems, check_list(e.elems));
    // Each later element is equated with the first, and a mismatch is reported at the later
    // element's span.
    for (std::size_t i = 1; i < elems.size(); ++i)
      tcx.ty_equiv(elems.front().ty, elems[i].ty, elems[i].span);
    // An empty literal gets a fresh hole as its element type, to be fixed by how the array is
    // used.
    Type elem = elems.empty() ? tcx.fresh_hole() : elems.front().ty;
    return node(expr::ArrayLit{std::move(elems)}, Type::array(elem), span);
  }

  Result<Expr> operator()(const ax::ArrayCopy& e) {
    ORVEL_TRY(ExprPtr value, boxed_check(e.value));
    ORVEL_TRY(ExprPtr len, boxed_check(e.count));
    tcx.ty_equiv(Type::int_(), len->ty, len->span);
    Type ty = Type::array(value->ty);
    return node(expr::ArrayCopy{std::move(value), std::move(len)}, ty, span);
  }

  Result<Expr> operator()(const ax::ArrayIndex& e) {
    ORVEL_TRY(ExprPtr array, boxed_check(e.array));
    ORVEL_TRY(ExprPtr index, boxed_check(e.index));
    // Indexing forces the array side to be an array of a fresh element type h, which becomes the
    // result type. The index must be an int.
    Type h = tcx.fresh_hole();
    tcx.ty_equiv(array->ty, Type::array(h), array->span);
    tcx.ty_equiv(Type::int_(), index->ty, index->span);
    return node(expr::ArrayIndex{std::move(array), std::move(index)}, h, span);
  }

  Result<Expr> operator()(const ax::BinOp& e) {
    ORVEL_TRY(ExprPtr l, boxed_check(e.left));
    ORVEL_TRY(ExprPtr r, boxed_check(e.right));
    Type ty = binop_type(e.op, *l, *r);
    return node(expr::BinOp{std::move(l), std::move(r), e.op}, ty, span);
  }

  // Records the constraints of the operator's operand types; returns the
  // result type.
  Type binop_type(Binop op, const Expr& l, const Expr& r) {
    // The operand rule comes from the operator's table entry. Numeric asks that the left side be
    // numeric and the right side equal it. Any only equates the two sides. The fixed kinds equate
    // both sides to that type.
    const ast::BinopInfo& info = ast::binop_info(op);
    switch (info.operands) {
    case ast::BinopOperands::Numeric:
      tcx.ty_constraint(l.ty, l.span);
      tcx.ty_equiv(l.ty, r.ty, r.span);
      break;
    case ast::BinopOperands::Any: tcx.ty_equiv(l.ty, r.ty, r.span); break;
    case ast::BinopOperands::Bool: both_are(Type::bool_(), l, r); break;
    case ast::BinopOperands::Int: both_are(Type::int_(), l, r); break;
    case ast::BinopOperands::String: both_are(Type::string(), l, r); break;
    }
    switch (info.result) {
    // The left side's type, which the equality above has already tied to the right side's.
    case ast::BinopResult::Operand: return l.ty;
    case ast::BinopResult::Bool: return Type::bool_();
    case ast::BinopResult::Int: return Type::int_();
    case ast::BinopResult::String: return Type::string();
    }
    unreachable();
  }

  void both_are(Type t, const Expr& l, const Expr& r) {
    tcx.ty_equiv(t, l.ty, l.span);
    tcx.ty_equiv(t, r.ty, r.span);
  }

  Result<Expr> operator()(const ax::Cast& e) {
    // The written target is resolved before the value is checked, so an unknown type name fails
    // before the value records any constraint.
    ORVEL_TRY(Type target, tcx.written_type(e.ty, span));
    ORVEL_TRY(ExprPtr value, boxed_check(e.expr));
    // The cast is not judged here. The pair of types is queued for the solver, which decides
    // whether the cast is allowed once both are known.
    tcx.infcx.casts.push_back(CastConstraint{value->ty, target, span});
    return node(expr::Cast{std::move(value), target}, target, span);
  }

  Result<Expr> operator()(const ax::Call& e) {
    ORVEL_TRY(ExprPtr f, boxed_check(e.callee));
    ORVEL_TRY(ExprList args, check_list(e.args));
    // The callee's type may still be a hole, so its argument and return types are goals rather
    // than equalities with a function type.
    tcx.infcx.goal(TypeGoal{goal::CallArgs{f->ty, types_of(args)}}, span);
    Type h = tcx.fresh_hole();
    tcx.infcx.goal(TypeGoal{goal::CallReturn{f->ty, h}}, span);
    return node(expr::Call{std::move(f), std::move(args)}, h, span);
  }

  Result<Expr> operator()(const ax::Lambda& e);

  Result<Expr> operator()(const ax::Seq& e) {
    ORVEL_TRY(ExprPtr first, boxed_check(e.first));
    ORVEL_TRY(ExprPtr second, boxed_check(e.second));
    // A sequence takes the type of its second part, and the first part's type is left
    // unconstrained.
    Type ty = second->ty;
    return node(expr::Seq{std::move(first), std::move(second)}, ty, span);
  }

  Result<Expr> operator()(const ax::Let& e) {
    std::optional<Type> written;
    if (e.ty) {
      ORVEL_TRY(written, tcx.written_type(*e.ty, span));
    }
    ORVEL_TRY(ExprPtr value, boxed_check(e.value));
    Type bound = value->ty;
    if (written) {
      tcx.ty_equiv(value->ty, *written, value->span);
      // With an annotation, the binding takes the written type, so uses in the body see it even
      // before solving.
      bound = *written;
    }
    // The name is visible only while the body is checked. pop_var returns the unique symbol the
    // binding got, and the typed node carries that symbol in place of the source name.
    tcx.push_var(e.name, bound, false);
    ORVEL_TRY(ExprPtr body, boxed_check(e.body));
    Symbol unique = tcx.pop_var(e.name);
    Type ty = body->ty;
    return node(expr::Let{unique, bound, std::move(value), std::move(body)}, ty, span);
  }

  // `return e`: e must have the declared return type of the enclosing body.
  Result<Expr> operator()(const ax::Return& e) {
    ORVEL_TRY(ExprPtr value, boxed_check(e.value));
    // Uses the innermost body: the enclosing lambda's, or the unit-returning body that check_expr
    // pushes at top level. The return expression itself is typed unit.
    tcx.ty_equiv(tcx.bodies.back().ret_ty, value->ty, value->span);
    return node(expr::Return{std::move(value)}, Type::unit(), span);
  }

  Result<Expr> operator()(const ax::If& e) {
    ORVEL_TRY(ExprPtr cond, boxed_check(e.cond));
    tcx.ty_equiv(Type::bool_(), cond->ty, cond->span);
    ORVEL_TRY(ExprPtr then_, boxed_check(e.then_));
    ExprPtr else_;
    // With no else branch, the then-branch must be unit and so is the if. With an else branch,
    // both branches share the then-branch's type.
    Type ty = Type::unit();
    if (e.else_) {
      ORVEL_TRY(else_, boxed_check(e.else_));
      tcx.ty_equiv(then_->ty, else_->ty, else_->span);
      ty = then_->ty;
    } else {
      tcx.ty_equiv(Type::unit(), then_->ty, then_->span);
    }
    return node(expr::If{std::move(cond), std::move(then_), std::move(else_)}, ty, span);
  }

  Result<ExprPtr> check_loop_part(const ast::ExprPtr& e) {
    // The loop depth rises only while this part is checked, so a break inside it is accepted. The
    // depth is lowered before the result is returned, whether that result is an error or not.
    ++tcx.bodies.back().loops;
    auto typed = boxed_check(e);
    --tcx.bodies.back().loops;
    return typed;
  }

  Result<Expr> operator()(const ax::Loop& e) {
    ORVEL_TRY(ExprPtr body, check_loop_part(e.body));
    return node(expr::Loop{std::move(body)}, Type::unit(), span);
  }

  Result<Expr> operator()(const ax::While& e) {
    // The condition is checked as part of the loop too, so a break in it is accepted.
    ORVEL_TRY(ExprPtr cond, check_loop_part(e.cond));
    tcx.ty_equiv(Type::bool_(), cond->ty, cond->span);
    ORVEL_TRY(ExprPtr body, check_loop_part(e.body));
    return node(expr::While{std::move(cond), std::move(body)}, Type::unit(), span);
  }

  Result<Expr> operator()(const ax::Break&) {
    // The depth is kept per body, so a break in a lambda inside a loop is rejected: a lambda's
    // body starts at depth 0.
    if (tcx.bodies.back().loops == 0)
      return std::unexpected(plain_report("Breaking outside of loop", span));
    return node(expr::Break{}, Type::unit(), span);
  }

  Result<Expr> operator()(const ax::Assign& e) {
    ORVEL_TRY(ExprPtr src, boxed_check(e.value));
    ORVEL_TRY(ExprPtr dst, boxed_check(e.place));
    // The check runs on the typed node, so a global variable, or a chain ending in one, is not
    // assignable.
    if (!is_place(*dst)) return std::unexpected(plain_report("invalid place", dst->span));
    tcx.ty_equiv(src->ty, dst->ty, dst->span);
    return node(expr::Assign{std::move(dst), std::move(src)}, Type::unit(), span);
  }
};

// r.m(args): resolved to the interface that declares m and, for a struct
// receiver, that the struct implements.
Result<Expr> Checker::operator()(const ax::MethodCall& e) {
  ORVEL_TRY(ExprPtr receiver, boxed_check(e.receiver));
  const Type rty = receiver->ty;
  Symbol intf;
  const ast::MethodSig* sig = nullptr;
  // A struct receiver is resolved through the interfaces the struct implements. It is then wrapped
  // in a cast to that interface, so the call node always holds an interface-typed receiver.
  if (const auto* s = rty.as<kind::Struct>()) {
    ORVEL_TRY(intf, interface_for(e.method, s->name, rty));
    sig = find_sig(intf, e.method);
    Span rspan = receiver->span;
    receiver = boxed(
        node(expr::Cast{std::move(receiver), Type::interface(intf)}, Type::interface(intf), rspan));
  } else if (const auto* i = rty.as<kind::Interface>()) {
    // An interface receiver must name a declared interface, and that interface must declare the
    // method itself.
    if (!tcx.globals.interfaces.contains(i->name))
      return fail(type_error::UndefinedInterface{i->name}, span);
    intf = i->name;
    sig = find_sig(intf, e.method);
    if (!sig) return fail(type_error::MethodNotFound{e.method, rty}, span);
  } else {
    return fail(type_error::InvalidMethodCall{}, span);
  }
  // Self beyond the receiver is a struct receiver's struct; an interface
  // value does not know its struct.
  std::vector<Type> inputs(sig->inputs().begin() + 1, sig->inputs().end());
  Type output = sig->output();
  // An interface receiver has no concrete struct to stand for Self, so any Self in the remaining
  // inputs or in the output is refused.
  if (!rty.is<kind::Struct>() &&
      (mentions_self(output) || std::any_of(inputs.begin(), inputs.end(), mentions_self)))
    return std::unexpected(plain_report("method `" + std::string(e.method.text()) +
                                            "` takes or returns Self and cannot be called on an "
                                            "interface value",
                                        span));
  // For a struct receiver, Self becomes the struct type; for an interface receiver, the check
  // above leaves no Self to replace.
  for (Type& input : inputs)
    input = replace_self(input, rty);
  output = replace_self(output, rty);
  if (inputs.size() != e.args.size())
    return fail(type_error::WrongNumArgs{inputs.size(), e.args.size()}, span);
  ORVEL_TRY(ExprList args, check_args(e.args, inputs));
  return node(expr::MethodCall{std::move(receiver), MethodRef{intf, e.method}, std::move(args)},
              output, span);
}

// \(params) -> R. body: captures the outer locals that the body references,
// itself or through the lambdas inside it.
Result<Expr> Checker::operator()(const ax::Lambda& e) {
  ORVEL_TRY(ParamList params, tcx.check_params(e.params));
  ORVEL_TRY(const Type ret_ty, tcx.written_type(e.ret_ty, span));
  // Parameters are pushed before the body is checked, so uses inside the body resolve to them.
  for (const Spanned<Param>& p : params)
    tcx.push_var(p.value.name, p.value.ty, false);
  // A fresh body, with the written return type and loop depth 0, collects the names that the
  // lambda's body references.
  tcx.bodies.push_back(Tcx::Body{ret_ty, 0});
  ORVEL_TRY(ExprPtr body, boxed_check(e.body));
  Tcx::Body inner = std::move(tcx.bodies.back());
  tcx.bodies.pop_back();
  ParamList env;
  // A referenced name is captured only if it is not a parameter and its innermost binding is the
  // same non-global symbol that was referenced. A name bound by a let inside the body was popped
  // under its own unique symbol, so it does not match and is skipped.
  for (const auto& [name, unique] : inner.referenced) {
    bool is_param = std::any_of(params.begin(), params.end(),
                                [&](const Spanned<Param>& p) { return p.value.name == name; });
    const std::vector<VarInfo>& stack = tcx.globals.vars[name];
    if (is_param || stack.empty()) continue;
    const VarInfo& top = stack.back();
    if (top.name != unique || top.global) continue; // bound inside the body
    env.push_back({Span{}, Param{top.name, top.ty}});
    // The capture is also noted on the enclosing body, so an outer lambda captures the name in
    // turn; this is how a name reaches nested lambdas.
    if (!tcx.bodies.empty()) tcx.bodies.back().reference(name, unique);
  }
  std::vector<Type> inputs;
  for (Spanned<Param>& p : params) {
    // Parameters are popped only after the capture scan, because the scan reads the stacks with
    // them still bound; popping yields their unique names.
    p.value.name = tcx.pop_var(p.value.name);
    inputs.push_back(p.value.ty);
  }
  tcx.ty_equiv(ret_ty, body->ty, body->span);
  Type ty = Type::func(std::move(inputs), ret_ty);
  return node(expr::Lambda{std::move(params), std::move(env), ret_ty, std::move(body)}, ty, span);
}

} // namespace

Result<Expr> Tcx::check_expr(const ast::Expr& e) {
  // At top level, a unit-returning body is pushed so that return, break and reference tracking
  // have a body to use, and it is popped before the result is returned.
  if (bodies.empty()) {
    // Outside any function: a body of its own, returning unit.
    bodies.push_back(Body{Type::unit(), 0});
    auto typed = std::visit(Checker{*this, e.span}, e.value.v);
    bodies.pop_back();
    return typed;
  }
  return std::visit(Checker{*this, e.span}, e.value.v);
}

} // namespace orvel::tir
