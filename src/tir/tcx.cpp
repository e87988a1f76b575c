// The frame of the type checker: scopes with unique names, the items in source
// order, and the solving of what the walk recorded (equalities, goals, numeric
// and cast constraints, final resolution).
#include "tir/tcx.h"

#include <fmt/ostream.h>

#include "stdlib/signatures.h"
#include "tir/closure.h"
#include "tir/desugar.h"
#include "tir/result.h"
#include "utils/log.h"
#include "utils/panic.h"

namespace orvel::tir {
namespace {

constexpr const char* TARGET = "orvel::tir::infcx";

template <typename K> std::unexpected<diag::Report> fail(K kind, Span span) {
  return std::unexpected(type_error_report(std::move(kind), span));
}

// Interface: every signature takes Self first.
Result<void> check_interface(Tcx& tcx, const ast::Interface& intf) {
  for (const ast::MethodSig& sig : intf.methods) {
    const auto* func = sig.sig.as<kind::Func>();
    if (!func) panic("internal error: entered unreachable code");
    if (func->inputs.empty() || func->inputs.front() != Type::self_())
      return fail(type_error::InvalidMethodSig{}, sig.name.span);
    ORVEL_CHECK(tcx.check_annotation(sig.sig, sig.name.span));
  }
  tcx.globals.interfaces[intf.name.value] = intf.methods;
  return {};
}

// One impl method against its signature: its parameters and return type are
// related to the signature, then it is checked as the function S__I__m.
Result<Function> check_impl_method(Tcx& tcx, const ast::Impl& impl, const ast::MethodSig& sig,
                                   const ast::Function& method) {
  const Span name_span = method.name.span;
  if (method.params.empty()) return fail(type_error::InvalidMethodSig{}, name_span);
  const std::vector<Type>& inputs = sig.inputs();
  if (inputs.size() != method.params.size())
    return fail(type_error::WrongNumArgs{inputs.size(), method.params.size()}, name_span);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    tcx.ty_equiv(inputs[i], method.params[i].value.ty, method.params[i].span);
  if (method.ret_ty)
    tcx.ty_equiv(sig.output(), method.ret_ty->value, method.ret_ty->span);
  else
    tcx.ty_equiv(sig.output(), Type::unit(), name_span);

  ast::Function func{
      method.annots,
      {name_span, impl_method_name(impl.type.value, impl.interface.value, method.name.value)},
      method.params,
      method.ret_ty,
      ast::deep_copy(method.body)};
  func.params.front().value.ty = Type::struct_(impl.type.value);
  return tcx.check_func(func);
}

// Impl block of interface I for struct S.
Result<void> check_impl(Tcx& tcx, const ast::Impl& impl, std::vector<Function>& out) {
  const Symbol intf = impl.interface.value, type = impl.type.value;
  auto found = tcx.globals.interfaces.find(intf);
  if (found == tcx.globals.interfaces.end())
    return fail(type_error::UnknownInterface{intf}, impl.interface.span);
  if (!tcx.globals.structs.contains(type))
    return fail(type_error::UnknownStruct{type}, impl.type.span);
  std::vector<ast::MethodSig> remaining = found->second;
  std::vector<Function> methods;
  std::vector<Symbol> names;
  for (const ast::Function& method : impl.methods) {
    auto sig = std::find_if(remaining.begin(), remaining.end(), [&](const ast::MethodSig& s) {
      return s.name.value == method.name.value;
    });
    if (sig == remaining.end())
      return fail(type_error::UnknownMethod{method.name.value, intf}, method.name.span);
    const ast::MethodSig matched = *sig;
    remaining.erase(sig);
    ORVEL_TRY(Function typed, check_impl_method(tcx, impl, matched, method));
    names.push_back(typed.name);
    methods.push_back(std::move(typed));
  }
  if (!remaining.empty())
    return fail(type_error::UnimplementedMethod{remaining.front().name.value}, impl.type.span);
  tcx.globals.impls[ImplKey{intf, type}] = std::move(names);
  for (Function& m : methods)
    out.push_back(std::move(m));
  return {};
}

// Function item: checked, then bound for the items after it.
Result<void> check_function_item(Tcx& tcx, const ast::Function& func, std::vector<Function>& out) {
  const Symbol name = func.name.value;
  if (auto it = tcx.globals.vars.find(name); it != tcx.globals.vars.end() && !it->second.empty())
    return std::unexpected(plain_report(
        "the name `" + std::string(name.text()) + "` is already defined", func.name.span));
  ORVEL_TRY(Function typed, tcx.check_func(func));
  tcx.push_var(name, typed.ty(), true);
  out.push_back(std::move(typed));
  return {};
}

Result<void> check_items(Tcx& tcx, const ast::Program& program, std::vector<Function>& out) {
  for (const ast::Item& item : program.items) {
    Result<void> step;
    if (const auto* func = std::get_if<ast::Function>(&item)) {
      step = check_function_item(tcx, *func, out);
    } else if (const auto* def = std::get_if<ast::StructDef>(&item)) {
      for (Type field : def->fields)
        ORVEL_CHECK(tcx.check_annotation(field, Span{}));
      tcx.globals.structs[def->name] = def->fields;
    } else if (const auto* intf = std::get_if<ast::Interface>(&item)) {
      step = check_interface(tcx, *intf);
    } else {
      step = check_impl(tcx, std::get<ast::Impl>(item), out);
    }
    if (!step) return step;
  }
  return {};
}

void declare_names(Tcx& tcx, const ast::Program& program) {
  for (const ast::Item& item : program.items) {
    if (const auto* def = std::get_if<ast::StructDef>(&item))
      tcx.declared_structs.insert(def->name);
    else if (const auto* intf = std::get_if<ast::Interface>(&item))
      tcx.declared_interfaces.insert(intf->name.value);
  }
}

Result<void> solve_equivs(Tcx& tcx) {
  std::vector<Equiv> equivs = std::move(tcx.infcx.equivs);
  tcx.infcx.equivs.clear();
  for (const Equiv& eq : equivs) {
    ORVEL_LOG(TARGET, Trace, "{} = {}", fmt::streamed(eq.a), fmt::streamed(eq.b));
    ORVEL_CHECK(tcx.infcx.unify(eq.a, eq.b, eq.span));
  }
  return {};
}

// One goal: true when solved, false when it must wait for more information.
Result<bool> solve_goal(Tcx& tcx, const TypeGoal& goal, Span span) {
  Infcx& cx = tcx.infcx;
  if (const auto* proj = std::get_if<goal::Projection>(&goal.v)) {
    Type src = cx.normalize(proj->src);
    if (src.is<kind::Hole>()) return false;
    const std::vector<Type>* fields = nullptr;
    if (const auto* tuple = src.as<kind::Tuple>()) {
      fields = &tuple->elems;
    } else if (const auto* s = src.as<kind::Struct>()) {
      auto it = tcx.globals.structs.find(s->name);
      if (it == tcx.globals.structs.end()) return fail(type_error::UnknownStruct{s->name}, span);
      fields = &it->second;
    } else {
      return fail(type_error::InvalidProjectionType{src}, span);
    }
    if (proj->field >= fields->size())
      return fail(type_error::InvalidProjectionIndex{proj->field}, span);
    ORVEL_CHECK(cx.unify(proj->dst, (*fields)[proj->field], span));
    return true;
  }
  const Type callee = std::visit(
      [](const auto& g) -> Type {
        if constexpr (std::is_same_v<std::decay_t<decltype(g)>, goal::Projection>)
          return {};
        else
          return g.func;
      },
      goal.v);
  Type func = cx.normalize(callee);
  if (func.is<kind::Hole>()) return false;
  const auto* fn = func.as<kind::Func>();
  if (!fn) return std::unexpected(not_callable_report());
  if (const auto* args = std::get_if<goal::CallArgs>(&goal.v)) {
    if (fn->inputs.size() != args->args.size())
      return fail(type_error::WrongNumArgs{fn->inputs.size(), args->args.size()}, span);
    for (std::size_t i = 0; i < fn->inputs.size(); ++i)
      ORVEL_CHECK(cx.unify(args->args[i], fn->inputs[i], span));
  } else {
    ORVEL_CHECK(cx.unify(std::get<goal::CallReturn>(goal.v).ret_ty, fn->output, span));
  }
  return true;
}

// Rounds over the pending goals until all are solved or a round makes no progress.
Result<void> solve_goals(Tcx& tcx) {
  const auto& goals = tcx.infcx.goals;
  std::vector<std::size_t> pending(goals.size());
  for (std::size_t i = 0; i < pending.size(); ++i)
    pending[i] = i;
  while (!pending.empty()) {
    std::vector<std::size_t> next;
    for (std::size_t i : pending) {
      ORVEL_TRY(bool solved, solve_goal(tcx, goals[i].first, goals[i].second));
      if (!solved) next.push_back(i);
    }
    if (next.size() == pending.size()) {
      const auto& [goal, span] = goals[next.front()];
      return fail(type_error::UnsolvedGoal{goal}, span);
    }
    pending = std::move(next);
  }
  return {};
}

Result<void> solve_casts(Tcx& tcx) {
  std::vector<CastConstraint> casts = std::move(tcx.infcx.casts);
  tcx.infcx.casts.clear();
  for (const CastConstraint& c : casts) {
    Type ty = tcx.infcx.normalize(c.ty);
    if (!c.target) {
      if (ty != Type::int_() && ty != Type::float_())
        return fail(type_error::NonNumericType{ty}, c.span);
      continue;
    }
    Type to = *c.target;
    if (ty == Type::int_() && to == Type::float_()) continue;
    const auto* s = ty.as<kind::Struct>();
    const auto* i = to.as<kind::Interface>();
    if (s && i) {
      if (!tcx.globals.impls.contains(ImplKey{i->name, s->name}))
        return fail(type_error::MissingImpl{i->name, ty}, c.span);
      continue;
    }
    return fail(type_error::InvalidCast{ty, to}, c.span);
  }
  return {};
}

void drop_empty_scopes(Globals& globals) {
  std::erase_if(globals.vars, [](const auto& entry) { return entry.second.empty(); });
}

} // namespace

Tcx Tcx::new_(std::size_t first_hole) {
  Tcx tcx;
  tcx.next_hole = first_hole;
  for (const auto& [name, entry] : stdlib::stdlib())
    tcx.push_var(name, entry->src_type(), true);
  return tcx;
}

void Tcx::push_var(Symbol name, Type ty, bool global) {
  std::vector<VarInfo>& stack = globals.vars[name];
  const std::string depth_name =
      std::string(name.text()) + (stack.empty() ? "" : std::to_string(stack.size()));
  Symbol unique = Symbol::new_(depth_name);
  // The depth's name can be another binding's in scope (a variable named x1
  // while x is shadowed); a numbered suffix then tells the two apart.
  for (std::size_t k = 1; globals.unique_names.contains(unique); ++k)
    unique = Symbol::new_(depth_name + "_" + std::to_string(k));
  globals.unique_names.insert(unique);
  stack.push_back(VarInfo{ty, unique, false, global});
}

Symbol impl_method_name(Symbol strukt, Symbol interface, Symbol method) {
  return Symbol::new_(std::string(strukt.text()) + "__" + std::string(interface.text()) + "__" +
                      std::string(method.text()));
}

Symbol Tcx::pop_var(Symbol name) {
  auto it = globals.vars.find(name);
  if (it == globals.vars.end() || it->second.empty())
    panic("internal error: popping the unbound variable " + std::string(name.text()));
  Symbol unique = it->second.back().name;
  it->second.pop_back();
  globals.unique_names.erase(unique);
  return unique;
}

Type Tcx::fresh_hole() {
  return Type::hole(next_hole++);
}

void Tcx::ty_equiv(Type a, Type b, Span span) {
  infcx.equivs.push_back(Equiv{a, b, span});
}

void Tcx::ty_constraint(Type ty, Span span) {
  infcx.casts.push_back(CastConstraint{ty, std::nullopt, span});
}

const std::vector<Type>* Tcx::fields(Type ty) const {
  if (const auto* tuple = ty.as<kind::Tuple>()) return &tuple->elems;
  if (const auto* s = ty.as<kind::Struct>()) {
    auto it = globals.structs.find(s->name);
    if (it == globals.structs.end()) panic("no entry found for key");
    return &it->second;
  }
  return nullptr;
}

Result<void> Tcx::check_annotation(Type ty, Span span) const {
  if (const auto* s = ty.as<kind::Struct>(); s && !declared_structs.contains(s->name))
    return fail(type_error::UnknownStruct{s->name}, span);
  if (const auto* i = ty.as<kind::Interface>(); i && !declared_interfaces.contains(i->name))
    return fail(type_error::UndefinedInterface{i->name}, span);
  if (const auto* tuple = ty.as<kind::Tuple>())
    for (Type e : tuple->elems)
      ORVEL_CHECK(check_annotation(e, span));
  if (const auto* array = ty.as<kind::Array>()) return check_annotation(array->elem, span);
  if (const auto* func = ty.as<kind::Func>()) {
    for (Type e : func->inputs)
      ORVEL_CHECK(check_annotation(e, span));
    return check_annotation(func->output, span);
  }
  return {};
}

Result<Function> Tcx::check_func(const ast::Function& func) {
  for (const Spanned<Param>& p : func.params)
    ORVEL_CHECK(check_annotation(p.value.ty, p.span));
  const Spanned<Type> ret_ty = func.ret_ty.value_or(Spanned<Type>{Span{}, Type::unit()});
  ORVEL_CHECK(check_annotation(ret_ty.value, ret_ty.span));
  used_locals.clear();
  used_local_set.clear();
  for (const Spanned<Param>& p : func.params)
    push_var(p.value.name, p.value.ty, false);
  bodies.push_back(Body{ret_ty.value, 0});
  ORVEL_TRY(Expr body, check_expr(func.body));
  bodies.pop_back();
  ParamList params;
  for (const Spanned<Param>& p : func.params)
    params.push_back({p.span, Param{pop_var(p.value.name), p.value.ty}});
  ty_equiv(body.ty, ret_ty.value, body.span);
  return Function{std::move(params), func.annots, std::move(body), func.name.value, ret_ty};
}

Result<Program> Tcx::check(const ast::Ast& ast) {
  declare_names(*this, ast.program);
  Program program;
  ORVEL_CHECK(check_items(*this, ast.program, program.functions));
  drop_empty_scopes(globals);
  ORVEL_CHECK(solve_equivs(*this));
  ORVEL_CHECK(solve_goals(*this));
  ORVEL_CHECK(solve_casts(*this));
  ORVEL_CHECK(infcx.resolve(program));
  return program;
}

Result<std::pair<Tcx, Program>> typecheck(const ast::Ast& ast) {
  Tcx tcx = Tcx::new_(ast.num_holes);
  ORVEL_TRY(Program program, tcx.check(ast));
  desugar(program);
  closure_conversion(tcx, program);
  return std::pair<Tcx, Program>{std::move(tcx), std::move(program)};
}

} // namespace orvel::tir
