/*
 * Converts the closures of a typed program. Each lambda is lifted to a new top-level function
 * whose first parameter is a tuple of its captured values. The lambda's place becomes a Closure
 * node that names that function and holds the captured locals as values. Global references also
 * become Closure nodes, with no values. Existing functions get a unit environment parameter, so
 * every function takes an environment first, and the lifted functions are placed ahead of the
 * originals.
 */
#include "tir/closure.h"

#include <string>

#include "utils/panic.h"

namespace orvel::tir {
namespace {

// For an environment (x: int, y: float) this gives the tuple type (int, float); each entry's
// position is its index in the tuple.
Type env_type(const ParamList& env) {
  std::vector<Type> types;
  types.reserve(env.size());
  for (const Spanned<Param>& p : env)
    types.push_back(p.value.ty);
  return Type::tuple(std::move(types));
}

} // namespace

Symbol env_symbol() {
  // A single symbol, created once, names the environment parameter of every function.
  static const Symbol ENV = Symbol::new_("env");
  return ENV;
}

void ClosureConversion::visit_program(Program& program) {
  for (Function& func : program.functions)
    visit_function(func);
  // Lifted functions go in front of the original ones, in the order they were lifted.
  program.functions.insert(program.functions.begin(), std::make_move_iterator(lifted.begin()),
                           std::make_move_iterator(lifted.end()));
  lifted.clear();
}

void ClosureConversion::visit_function(Function& func) {
  visit_texpr(func.body);
  // Existing functions take a unit environment, so calls through a Closure node have one shape for
  // every function.
  func.params.insert(func.params.begin(), {Span{}, Param{env_symbol(), Type::unit()}});
}

void ClosureConversion::visit_texpr(Expr& curr) {
  if (auto* var = curr.kind.as<expr::Var>()) {
    // Locals stay as they are; only global references become closures.
    if (!var->global) return;
    if (!tcx.globals.vars.contains(var->name))
      panic("internal error: global reference without a binding: " + std::string(var->name.text()));
    curr.kind = ExprKind{expr::Closure{var->name, {}}};
    return;
  }
  auto* lambda = curr.kind.as<expr::Lambda>();
  if (!lambda) return super_visit_texpr(curr);

  // The counter gives each lifted lambda a distinct base name, which fresh_function_name turns
  // into a new global function name.
  const Symbol name = tcx.globals.fresh_function_name("__closure" + std::to_string(counter++));
  const Type env_ty = env_type(lambda->env);
  ParamList params{{Span{}, Param{env_symbol(), env_ty}}};
  params.insert(params.end(), lambda->params.begin(), lambda->params.end());

  Expr body = std::move(*lambda->body);
  // The body is converted first, so lambdas nested in it are lifted before this one. Their Closure
  // values still name this body's locals, and the substitution below then rewrites them.
  visit_texpr(body);
  SubstEnv subst;
  subst.env_ty = env_ty;
  for (std::size_t i = 0; i < lambda->env.size(); ++i)
    subst.positions.emplace(lambda->env[i].value.name, i);
  // Each captured name in the body becomes a projection of env: with env (x, y), a use of y
  // becomes env.1.
  subst.visit_texpr(body);
  lifted.push_back(Function{
      std::move(params), {}, std::move(body), name, Spanned<Type>{Span{}, lambda->ret_ty}});

  ExprList values;
  values.reserve(lambda->env.size());
  // The values are read as locals of the enclosing body, in the same order as the env tuple.
  for (const Spanned<Param>& entry : lambda->env)
    values.push_back(Expr{ExprKind{expr::Var{entry.value.name}}, entry.value.ty, entry.span});
  curr.kind = ExprKind{expr::Closure{name, std::move(values)}};
}

void SubstEnv::visit_texpr(Expr& curr) {
  const auto* var = curr.kind.as<expr::Var>();
  if (!var) return super_visit_texpr(curr);
  auto it = positions.find(var->name);
  // Names that were not captured, including the lifted function's own parameters and lets, are
  // left as they are.
  if (it == positions.end()) return;
  Expr env{ExprKind{expr::Var{env_symbol()}}, env_ty, curr.span};
  curr.kind = ExprKind{expr::Project{boxed(std::move(env)), it->second}};
}

void closure_conversion(Tcx& tcx, Program& program) {
  ClosureConversion conversion(tcx);
  conversion.visit_program(program);
}

} // namespace orvel::tir
