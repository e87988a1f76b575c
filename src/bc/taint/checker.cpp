#include "bc/taint/checker.h"

#include <algorithm>
#include <optional>

#include "bc/taint/analysis.h"
#include "bc/visit.h"

namespace orvel::bc::taint {

namespace {

class TaintChecker : public Visit<TaintChecker> {
public:
  explicit TaintChecker(const GlobalAnalysis& global) : global_(global) {}

  void visit_function(const Function& function) {
    auto it = global_.summaries().find(function.name);
    if (it == global_.summaries().end()) return;
    facts_ = &global_.facts(function.name);
    if (facts_->function != &function) return; // replaced by a later namesake
    taint_ = TaintState(facts_->pointer.memlocs().size());
    for (const auto& [_, summary] : it->second)
      taint_.union_with(summary);
    Visit::visit_function(function);
  }

  void visit_statement(const Statement& statement, Location location) {
    std::vector<Symbol> names = statement_callees(global_, statement, *facts_);
    auto println = [](Symbol n) { return n.text() == "println"; };
    // Under a tainted condition, whether anything the callee prints is printed
    // depends on the secret.
    if (condition_tainted(location) && std::any_of(names.begin(), names.end(), [&](Symbol n) {
          return println(n) || global_.may_print(n);
        })) {
      error = TaintError{statement.span};
      return;
    }
    const auto* call = std::get_if<Rvalue::Call>(&statement.rvalue.kind);
    if (!call || std::none_of(names.begin(), names.end(), println)) return;
    if (place_tainted(call->f) || argument_tainted(*call)) error = TaintError{statement.span};
  }

  void visit_terminator(const Terminator&, Location) {}

  std::optional<TaintError> error;

private:
  bool place_tainted(const Operand& op) const {
    const Place* p = op.as_place();
    return p && tainted(facts_->pointer.aliases(*p), taint_);
  }

  bool argument_tainted(const Rvalue::Call& call) const {
    for (const Operand& arg : call.args)
      if (place_tainted(arg)) return true;
    return false;
  }

  bool condition_tainted(Location location) const {
    return tainted(facts_->control_aliases[location.block], taint_);
  }

  const GlobalAnalysis& global_;
  const LocalFacts* facts_ = nullptr;
  TaintState taint_;
};

} // namespace

diag::Report TaintError::report() const {
  return {message(), {{span.start, span.length(), "flowing to here"}}, std::nullopt};
}

std::expected<void, TaintError> analyze(const tir::Tcx& tcx, const Program& program) {
  std::unordered_map<Symbol, const Function*> functions;
  for (const Function& function : program.functions)
    functions[function.name] = &function;
  auto main = functions.find(Symbol::main());
  if (main == functions.end()) return {};

  std::unordered_map<Symbol, LocalFacts> facts;
  for (const auto& [name, function] : functions)
    facts.emplace(name, LocalFacts::compute(tcx, *function));
  GlobalAnalysis global(tcx, program, std::move(facts), functions);
  global.analyze_program(*main->second);

  TaintChecker checker(global);
  for (const Function& function : program.functions)
    checker.visit_function(function);
  if (checker.error) return std::unexpected(*checker.error);
  return {};
}

} // namespace orvel::bc::taint
