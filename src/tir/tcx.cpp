// The frame of the type checker: scopes with unique names, the items in source
// order, and the solving of what the walk recorded (equalities, goals, numeric
// and cast constraints, final resolution).
#include "tir/tcx.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/ostream.h>

#include "stdlib/signatures.h"
#include "tir/closure.h"
#include "tir/desugar.h"
#include "tir/result.h"
#include "utils/log.h"
#include "utils/panic.h"

namespace orvel::tir {
namespace {

// Log target for the trace of each equality that solve_equivs unifies.
constexpr const char* TARGET = "orvel::tir::infcx";

// Wraps a type-error kind in a report as std::unexpected, which converts to the error side of any
// Result<T>, so one helper serves functions of every result type.
template <typename K> std::unexpected<diag::Report> fail(K kind, Span span) {
  return std::unexpected(type_error_report(std::move(kind), span));
}

// The report for a struct or interface defined a second time; check_function_item builds the same
// text inline.
std::unexpected<diag::Report> already_defined(Symbol name, Span span) {
  return std::unexpected(
      plain_report("the name `" + std::string(name.text()) + "` is already defined", span));
}

// Struct definition: a name defined once, fields of declared types; fields
// written with holes are solved with the rest of the program.
Result<void> check_struct(Tcx& tcx, const ast::StructDef& def) {
  // Items are checked in source order, so the second of two same-named structs is the one
  // reported.
  if (tcx.globals.structs.contains(def.name)) return already_defined(def.name, def.name_span);
  std::vector<Type> fields;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    // No impl is being checked here, so written_type rejects Self as well as undeclared struct or
    // interface names.
    ORVEL_TRY(Type field, tcx.written_type(def.fields[i], def.field_spans[i]));
    // The index lets solve_fields find and overwrite this field's type once the holes are solved.
    if (has_holes(field)) tcx.fields_with_holes.push_back({def.name, i, def.field_spans[i]});
    fields.push_back(field);
  }
  // Stored only after every field passes, so a failing definition leaves no entry.
  tcx.globals.structs[def.name] = std::move(fields);
  return {};
}

// Interface: a name defined once; every signature takes Self first and has a
// name of its own.
Result<void> check_interface(Tcx& tcx, const ast::Interface& intf) {
  if (tcx.globals.interfaces.contains(intf.name.value))
    return already_defined(intf.name.value, intf.name.span);
  // An iterator loop rather than a range-for, so the duplicate search below can scan exactly the
  // signatures before this one, [begin, sig).
  for (auto sig = intf.methods.begin(); sig != intf.methods.end(); ++sig) {
    const auto* func = sig->sig.as<kind::Func>();
    if (!func) panic("internal error: entered unreachable code");
    // The receiver must be exactly Self: fn(Self, int) -> int passes, while fn(int, Self) -> int
    // and a signature with no inputs fail with InvalidMethodSig.
    if (func->inputs.empty() || func->inputs.front() != Type::self_())
      return fail(type_error::InvalidMethodSig{}, sig->name.span);
    // check_annotation, not written_type, because Self is allowed in a signature and must stay
    // unreplaced until an impl supplies the struct.
    ORVEL_CHECK(tcx.check_annotation(sig->sig, sig->name.span));
    if (std::any_of(intf.methods.begin(), sig, [&](const ast::MethodSig& earlier) {
          return earlier.name.value == sig->name.value;
        }))
      return std::unexpected(plain_report("method `" + std::string(sig->name.value.text()) +
                                              "` is declared twice in interface `" +
                                              std::string(intf.name.value.text()) + "`",
                                          sig->name.span));
  }
  // Stored in declaration order; check_impl builds each method table in this order, so a method's
  // position here is its slot.
  tcx.globals.interfaces[intf.name.value] = intf.methods;
  tcx.interface_order.push_back(intf.name.value);
  return {};
}

// One impl method against its signature, with Self standing for the struct
// in both: its parameters and return type are related to the signature, then
// it is checked as the function S__I__m (renamed if a function has that name).
Result<Function> check_impl_method(Tcx& tcx, const ast::Impl& impl, const ast::MethodSig& sig,
                                   const ast::Function& method) {
  const Span name_span = method.name.span;
  // The first parameter is the receiver, so a method without parameters matches no signature,
  // since each one starts with Self.
  if (method.params.empty()) return fail(type_error::InvalidMethodSig{}, name_span);
  const std::vector<Type>& inputs = sig.inputs();
  // Counts are compared before the loop so inputs[i] and params[i] stay in range.
  if (inputs.size() != method.params.size())
    return fail(type_error::WrongNumArgs{inputs.size(), method.params.size()}, name_span);
  const Type self = Type::struct_(impl.type.value);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Spanned<Param>& param = method.params[i];
    ORVEL_TRY(Type declared, tcx.written_type(param.value.ty, param.span));
    // Only recorded: a mismatch between the signature and the written type surfaces later, in
    // solve_equivs. written_type also replaces Self here, because check_impl sets self_ty before
    // calling this.
    tcx.ty_equiv(replace_self(inputs[i], self), declared, param.span);
  }
  if (method.ret_ty) {
    ORVEL_TRY(Type declared, tcx.written_type(method.ret_ty->value, method.ret_ty->span));
    tcx.ty_equiv(replace_self(sig.output(), self), declared, method.ret_ty->span);
  } else {
    // A method with no written return type returns unit, so the signature's output must be unit
    // too.
    tcx.ty_equiv(replace_self(sig.output(), self), Type::unit(), name_span);
  }

  // For method show of interface Show on struct Point this is Point__Show__show;
  // fresh_function_name turns it into Point__Show__show_1 if a function already has that name.
  const std::string name = std::string(impl.type.value.text()) + "__" +
                           std::string(impl.interface.value.text()) + "__" +
                           std::string(method.name.value.text());
  ast::Function func{method.annots,
                     {name_span, tcx.globals.fresh_function_name(name)},
                     method.params,
                     method.ret_ty,
                     ast::deep_copy(method.body)};
  // Overrides the written receiver type with the struct; the loop above already equated that
  // written type with the struct, since check_interface makes every signature's first input Self.
  func.params.front().value.ty = self;
  return tcx.check_func(func);
}

// Impl block of interface I for struct S: at most one per pair.
Result<void> check_impl(Tcx& tcx, const ast::Impl& impl, std::vector<Function>& out) {
  const Symbol intf = impl.interface.value, type = impl.type.value;
  auto found = tcx.globals.interfaces.find(intf);
  // Interfaces and structs enter the globals only as their items are checked, so an impl placed
  // before its interface or struct fails here.
  if (found == tcx.globals.interfaces.end())
    return fail(type_error::UnknownInterface{intf}, impl.interface.span);
  if (!tcx.globals.structs.contains(type))
    return fail(type_error::UnknownStruct{type}, impl.type.span);
  const ImplKey key{intf, type};
  if (tcx.globals.impls.contains(key))
    return std::unexpected(plain_report("interface " + std::string(intf.text()) +
                                            " is already implemented for type " +
                                            std::string(type.text()),
                                        Span{impl.interface.span.start, impl.type.span.end}));
  const std::vector<ast::MethodSig>& sigs = found->second;
  // A working copy: each matched signature is erased, so a method written twice finds no signature
  // the second time and fails with UnknownMethod, and whatever is left at the end is
  // unimplemented.
  std::vector<ast::MethodSig> remaining = sigs;
  std::vector<Function> methods;
  std::vector<Symbol> names;
  std::unordered_map<Symbol, Symbol> by_method;
  // Set around the method loop so written_type and check_func read Self as this struct.
  tcx.self_ty = Type::struct_(type);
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
    by_method.emplace(method.name.value, typed.name);
    methods.push_back(std::move(typed));
  }
  tcx.self_ty.reset();
  // The report names the first unmatched signature in the interface's order.
  if (!remaining.empty())
    return fail(type_error::UnimplementedMethod{remaining.front().name.value}, impl.type.span);
  std::vector<Symbol> table;
  // at() finds every name here: remaining is empty, so each signature was matched. With signatures
  // [a, b] and the impl writing b then a, impls gets [S__I__b, S__I__a] and the table [S__I__a,
  // S__I__b].
  for (const ast::MethodSig& sig : sigs)
    table.push_back(by_method.at(sig.name.value));
  tcx.globals.impls[key] = std::move(names);
  tcx.globals.method_tables[key] = std::move(table);
  // The methods reach out only once the whole impl has passed.
  for (Function& m : methods)
    out.push_back(std::move(m));
  return {};
}

// Function item: checked, then bound for the items after it.
Result<void> check_function_item(Tcx& tcx, const ast::Function& func, std::vector<Function>& out) {
  const Symbol name = func.name.value;
  // A non-empty stack means a standard-library entry or an earlier function holds the name; an
  // empty stack is left behind by popped locals and does not count.
  if (auto it = tcx.globals.vars.find(name); it != tcx.globals.vars.end() && !it->second.empty())
    return std::unexpected(plain_report(
        "the name `" + std::string(name.text()) + "` is already defined", func.name.span));
  // Checked before it is bound, so the vars table holds this name only for the items after it.
  ORVEL_TRY(Function typed, tcx.check_func(func));
  tcx.push_var(name, typed.ty(), true);
  out.push_back(std::move(typed));
  return {};
}

// Checks items in source order and stops at the first failing one; an item that is none of the
// first three alternatives is taken as an Impl.
Result<void> check_items(Tcx& tcx, const ast::Program& program, std::vector<Function>& out) {
  for (const ast::Item& item : program.items) {
    Result<void> step;
    if (const auto* func = std::get_if<ast::Function>(&item)) {
      step = check_function_item(tcx, *func, out);
    } else if (const auto* def = std::get_if<ast::StructDef>(&item)) {
      step = check_struct(tcx, *def);
    } else if (const auto* intf = std::get_if<ast::Interface>(&item)) {
      step = check_interface(tcx, *intf);
    } else {
      step = check_impl(tcx, std::get<ast::Impl>(item), out);
    }
    if (!step) return step;
  }
  return {};
}

// The names that the items define, known before any item is checked.
void declare_names(Tcx& tcx, const ast::Program& program) {
  // Struct and interface names are gathered first so an annotation may name one declared later;
  // function names are reserved so generated names avoid them. Impls declare nothing.
  for (const ast::Item& item : program.items) {
    if (const auto* def = std::get_if<ast::StructDef>(&item))
      tcx.declared_structs.insert(def->name);
    else if (const auto* intf = std::get_if<ast::Interface>(&item))
      tcx.declared_interfaces.insert(intf->name.value);
    else if (const auto* func = std::get_if<ast::Function>(&item))
      tcx.globals.function_names.insert(func->name.value);
  }
}

Result<void> solve_equivs(Tcx& tcx) {
  // Moved out and then cleared, so the member is left an empty vector. Equalities are unified in
  // the order they were recorded, and the first failure stops the pass.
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
    // A source that is still a hole means the tuple or struct type is not known yet, so the goal
    // waits.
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
    // Example: projecting .2 out of (int, bool) compares index 2 against 2 fields and fails here.
    if (proj->field >= fields->size())
      return fail(type_error::InvalidProjectionIndex{proj->field}, span);
    ORVEL_CHECK(cx.unify(proj->dst, (*fields)[proj->field], span));
    return true;
  }
  // The other goals, CallArgs and CallReturn, both carry the callee type; the Projection branch
  // was handled above and only keeps the visitor total.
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
  // After normalization, a callee that is neither a hole nor a function can never be called.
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
  // Solving one goal can unify holes that another waits on, so goals are retried in rounds.
  // Example: with goals 0, 1, 2, a round solving 0 and 2 leaves [1]; if the next round still
  // cannot solve 1, no progress was made and goal 1 is reported. With no goals no round runs.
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
  // Casts run after equalities and goals, so their types are as solved as they get; a type that is
  // still a hole fails either check below.
  std::vector<CastConstraint> casts = std::move(tcx.infcx.casts);
  tcx.infcx.casts.clear();
  for (const CastConstraint& c : casts) {
    Type ty = tcx.infcx.normalize(c.ty);
    // No target: a numeric constraint from ty_constraint, which accepts only int or float.
    if (!c.target) {
      if (ty != Type::int_() && ty != Type::float_())
        return fail(type_error::NonNumericType{ty}, c.span);
      continue;
    }
    Type to = *c.target;
    // The casts allowed are int to float and a struct to an interface it implements; anything
    // else, float to int and int to int included, is an InvalidCast.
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

// The struct fields written with holes take their solved types.
Result<void> solve_fields(Tcx& tcx) {
  for (const Tcx::FieldWithHoles& field : tcx.fields_with_holes) {
    // Overwrites the stored field type in place, so later readers of the struct table see the
    // solved type.
    Type& ty = tcx.globals.structs.at(field.strukt)[field.index];
    ty = tcx.infcx.normalize(ty);
    if (has_holes(ty)) return fail(type_error::AmbiguousInference{ty}, field.span);
  }
  return {};
}

void drop_empty_scopes(Globals& globals) {
  // Names first bound by locals get stacks that are empty once those locals are popped; erasing
  // them leaves only the global bindings in vars.
  std::erase_if(globals.vars, [](const auto& entry) { return entry.second.empty(); });
}

} // namespace

Tcx Tcx::new_(std::size_t first_hole) {
  Tcx tcx;
  // Fresh holes are numbered on from the syntax tree's hole count.
  tcx.next_hole = first_hole;
  for (const auto& [name, entry] : stdlib::stdlib()) {
    // Standard-library entries are bound as globals and their names reserved, so
    // fresh_function_name never hands one out.
    tcx.push_var(name, entry->src_type(), true);
    tcx.globals.function_names.insert(name);
  }
  return tcx;
}

void Tcx::push_var(Symbol name, Type ty, bool global) {
  // operator[] creates an empty stack for a new name. depth_name carries the stack size: the first
  // binding of x uses x, one shadowing it x1, the next x2.
  std::vector<VarInfo>& stack = globals.vars[name];
  const std::string depth_name =
      std::string(name.text()) + (stack.empty() ? "" : std::to_string(stack.size()));
  // The depth's name can be another binding's in scope (a variable named x1
  // while x is shadowed), an earlier local's of this function, or the
  // environment parameter's; a numbered suffix then tells them apart. Within
  // a function the names a local may not take only grow, so a local's search
  // starts after the suffix the last one for its depth name found.
  auto taken = [&](Symbol u) {
    return globals.unique_names.contains(u) ||
           (!global && (local_names.contains(u) || u == env_symbol()));
  };
  std::size_t k = 0; // 0: the depth's name itself
  if (auto it = local_suffixes.find(depth_name); !global && it != local_suffixes.end())
    k = it->second;
  auto candidate = [&] {
    return Symbol::new_(k == 0 ? depth_name : depth_name + "_" + std::to_string(k));
  };
  Symbol unique = candidate();
  while (taken(unique)) {
    ++k;
    unique = candidate();
  }
  globals.unique_names.insert(unique);
  if (!global) {
    local_names.insert(unique);
    // Example: a first local x takes x and stores 1; a later x in the same function, after the
    // first is popped, starts at k = 1 and takes x_1 if that is free.
    local_suffixes[depth_name] = k + 1;
  }
  stack.push_back(VarInfo{ty, unique, global});
}

// Rebuilds tuples, arrays and function types around the replaced parts; any other type, structs
// and interfaces included, is returned unchanged.
Type replace_self(Type ty, Type self) {
  if (ty == Type::self_()) return self;
  auto all = [&](const std::vector<Type>& types) {
    std::vector<Type> out;
    out.reserve(types.size());
    for (Type t : types)
      out.push_back(replace_self(t, self));
    return out;
  };
  if (const auto* tuple = ty.as<kind::Tuple>()) return Type::tuple(all(tuple->elems));
  if (const auto* array = ty.as<kind::Array>()) return Type::array(replace_self(array->elem, self));
  if (const auto* func = ty.as<kind::Func>())
    return Type::func(all(func->inputs), replace_self(func->output, self));
  return ty;
}

// Types are interned: replacing Self changes the type exactly when it holds one.
bool mentions_self(Type ty) {
  return replace_self(ty, Type::unit()) != ty;
}

const std::vector<Symbol>& Globals::method_table(Symbol interface, Symbol strukt) const {
  auto it = method_tables.find(ImplKey{interface, strukt});
  // A missing pair goes to no_entry, not to a report, so callers ask only for impls that
  // check_impl recorded.
  if (it == method_tables.end())
    no_entry(std::string(interface.text()) + " for " + std::string(strukt.text()),
             "the method tables");
  return it->second;
}

Symbol Globals::fresh_function_name(const std::string& base) {
  Symbol name = Symbol::new_(base);
  // Example: with S__I__m taken the loop tries S__I__m_1, then S__I__m_2, until one is free; the
  // result is inserted so a later call with the same base moves past it.
  for (std::size_t k = 1; function_names.contains(name); ++k)
    name = Symbol::new_(base + "_" + std::to_string(k));
  function_names.insert(name);
  return name;
}

Symbol Tcx::pop_var(Symbol name) {
  auto it = globals.vars.find(name);
  if (it == globals.vars.end() || it->second.empty())
    panic("internal error: popping the unbound variable " + std::string(name.text()));
  Symbol unique = it->second.back().name;
  it->second.pop_back();
  // Removing the unique name lets a binding in a later scope reuse it; within one function
  // local_names still holds it, so push_var skips it for locals.
  globals.unique_names.erase(unique);
  return unique;
}

Type Tcx::fresh_hole() {
  // Post-increment: the hole takes the current number and the counter moves to the next.
  return Type::hole(next_hole++);
}

void Tcx::ty_equiv(Type a, Type b, Span span) {
  // Only recorded; solve_equivs unifies equalities in this order once all items are checked.
  infcx.equivs.push_back(Equiv{a, b, span});
}

void Tcx::ty_constraint(Type ty, Span span) {
  // A cast constraint with no target, which solve_casts answers by requiring int or float.
  infcx.casts.push_back(CastConstraint{ty, std::nullopt, span});
}

const std::vector<Type>* Tcx::fields(Type ty) const {
  if (const auto* tuple = ty.as<kind::Tuple>()) return &tuple->elems;
  // Unlike solve_goal, an unknown struct here goes to no_entry rather than to a report. The
  // pointer is into the struct table, whose values stay in place when the map grows.
  if (const auto* s = ty.as<kind::Struct>()) {
    auto it = globals.structs.find(s->name);
    if (it == globals.structs.end()) no_entry(s->name.text(), "the structs (Tcx::fields)");
    return &it->second;
  }
  return nullptr;
}

Result<Type> Tcx::written_type(Type ty, Span span) const {
  ORVEL_CHECK(check_annotation(ty, span));
  if (self_ty) return replace_self(ty, *self_ty);
  if (mentions_self(ty))
    return std::unexpected(plain_report("`Self` is only allowed in interfaces and impls", span));
  return ty;
}

Result<ParamList> Tcx::check_params(const ParamList& params) const {
  ParamList out;
  out.reserve(params.size());
  std::unordered_set<Symbol> seen;
  for (auto p = params.begin(); p != params.end(); ++p) {
    const Symbol name = p->value.name;
    // Only the name's characters are marked: a parameter whose span starts at 10 and is named ab
    // gets the span 10..12.
    if (!seen.insert(name).second)
      return std::unexpected(plain_report(
          "identifier `" + std::string(name.text()) +
              "` is bound more than once in this parameter list",
          Span{p->span.start, p->span.start + static_cast<std::uint32_t>(name.text().size())}));
    ORVEL_TRY(Type ty, written_type(p->value.ty, p->span));
    out.push_back({p->span, Param{name, ty}});
  }
  return out;
}

Result<void> Tcx::check_annotation(Type ty, Span span) const {
  // Checks against every name the program declares, not only those checked so far, so forward
  // references pass; whether a projected struct exists is checked again in solve_goal.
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
  ORVEL_TRY(ParamList params, check_params(func.params));
  Spanned<Type> ret_ty = func.ret_ty.value_or(Spanned<Type>{Span{}, Type::unit()});
  ORVEL_TRY(ret_ty.value, written_type(ret_ty.value, ret_ty.span));
  // The local name sets are reset for each checked function, impl methods included, so locals of
  // different functions may share unique names.
  local_names.clear();
  local_suffixes.clear();
  // Parameters are pushed as locals in order; check_params has ruled out duplicate names, so
  // popping them below by name returns each one's own unique name.
  for (const Spanned<Param>& p : params)
    push_var(p.value.name, p.value.ty, false);
  bodies.push_back(Body{ret_ty.value, 0});
  ORVEL_TRY(Expr body, check_expr(func.body));
  bodies.pop_back();
  for (Spanned<Param>& p : params)
    p.value.name = pop_var(p.value.name);
  // The body's type must equal the declared return type, unit when none is written.
  ty_equiv(body.ty, ret_ty.value, body.span);
  return Function{std::move(params), func.annots, std::move(body), func.name.value, ret_ty};
}

Result<Program> Tcx::check(const ast::Ast& ast) {
  // The solving passes run in a fixed order: equalities first, then goals waiting on the unified
  // holes, then casts on the solved types, then struct fields, and resolution over the whole
  // program last.
  declare_names(*this, ast.program);
  Program program;
  ORVEL_CHECK(check_items(*this, ast.program, program.functions));
  drop_empty_scopes(globals);
  ORVEL_CHECK(solve_equivs(*this));
  ORVEL_CHECK(solve_goals(*this));
  ORVEL_CHECK(solve_casts(*this));
  ORVEL_CHECK(solve_fields(*this));
  ORVEL_CHECK(infcx.resolve(program));
  return program;
}

Result<std::pair<Tcx, Program>> typecheck(const ast::Ast& ast) {
  Tcx tcx = Tcx::new_(ast.num_holes);
  ORVEL_TRY(Program program, tcx.check(ast));
  desugar(program);
  // Closure conversion receives the context too, and the context is returned with the program for
  // the stages after checking.
  closure_conversion(tcx, program);
  return std::pair<Tcx, Program>{std::move(tcx), std::move(program)};
}

} // namespace orvel::tir
