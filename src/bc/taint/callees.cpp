/*
 * Works out which functions a function-typed value or call may stand for. FunctionValues first
 * lists every function by type, then grows the functions each lambda's environment fields may hold
 * until no field grows, recomputing every function's LocalFunctionValues each round.
 * LocalFunctionValues gives each function-typed local either a list of functions, from its
 * assignments and copies, or no list when its value cannot be traced. A read of a field of the
 * environment tuple uses the lambda's field only when env_copies shows the tuple is only copied
 * and read field by field. callees and method_callees turn a call's operand or receiver into
 * candidate symbols.
 */
#include "bc/taint/callees.h"

#include <algorithm>

#include "bc/layout.h"

namespace orvel::bc::taint {

namespace {

// Whether it was not there.
template <typename T> bool add_unique(std::vector<T>& values, T value) {
  // A linear search keeps insertion order; the fixed points below use the result to tell whether a
  // list grew.
  if (std::find(values.begin(), values.end(), value) != values.end()) return false;
  values.push_back(value);
  return true;
}

// Returned by reference, so of_type and env_field can hand out a reference or pointer to an empty
// list.
const std::vector<Symbol> no_functions;

// The locals holding `function`'s environment tuple (local 0 and its whole
// copies), when they are only copied and read field by field; none when the
// tuple may be written or reach anything else.
std::vector<LocalIdx> env_copies(const Function& function) {
  // Without parameters there is no environment local to copy.
  if (function.num_params == 0) return {};
  std::vector<bool> copy(function.locals->size());
  copy[kEnvLocal] = true;
  auto whole_copy = [&](const Statement& statement) -> const Place* {
    const auto* op = std::get_if<Operand>(&statement.rvalue.kind);
    const Place* source = op ? op->as_place() : nullptr;
    bool from_copy = source && source->is_local() && copy[source->local()];
    return from_copy && statement.place.is_local() ? source : nullptr;
  };
  // Repeats until no local joins, so a copy of a copy counts whatever the block order: local 3 =
  // local 0 and then local 5 = local 3 marks 0, 3 and 5.
  for (bool grew = true; grew;) {
    grew = false;
    for (BasicBlockIdx b : function.body.block_order)
      for (const Statement& statement : function.body.data(b).statements)
        if (whole_copy(statement) && !copy[statement.place.local()])
          grew = copy[statement.place.local()] = true;
  }
  // A field read: the operand of a copy, one field deep.
  auto field_read = [&](const Statement& statement, Place p) {
    const auto* op = std::get_if<Operand>(&statement.rvalue.kind);
    return op && op->as_place() && *op->as_place() == p && p.path().size() == 1 &&
           std::holds_alternative<ProjectionElem::Field>(p.path().last().kind);
  };
  // Any other use of a copy voids the whole set: a write into it from a non-copy, its use inside a
  // destination place, a read that is neither a whole copy nor one field deep, or its use as a
  // terminator operand.
  for (BasicBlockIdx b : function.body.block_order) {
    const BasicBlock& block = function.body.data(b);
    for (const Statement& statement : block.statements) {
      if (copy[statement.place.local()] && !whole_copy(statement)) return {};
      for (Place p : statement.place.places())
        if (!(p == statement.place) && copy[p.local()]) return {};
      for (Place p : statement.rvalue.places())
        if (copy[p.local()] && !whole_copy(statement) && !field_read(statement, p)) return {};
    }
    if (const Operand* op = block.terminator.operand())
      if (const Place* p = op->as_place(); p && copy[p->local()]) return {};
  }
  // Ascending local order, so local 0 comes first.
  std::vector<LocalIdx> out;
  for (LocalIdx i = 0; i < copy.size(); ++i)
    if (copy[i]) out.push_back(i);
  return out;
}

} // namespace

// First pass: the lambda of each closure under the closure's destination type, and each named
// function operand under its own type; of_type falls back on these lists.
FunctionValues::FunctionValues(const Program& program) {
  for (const Function& function : program.functions)
    for (BasicBlockIdx b : function.body.block_order)
      for (const Statement& statement : function.body.data(b).statements) {
        if (const auto* closure = std::get_if<Rvalue::Closure>(&statement.rvalue.kind))
          add_unique(by_type_[statement.place.ty()], closure->f);
        statement.rvalue.for_each_operand([&](const Operand& op) {
          if (const auto* f = std::get_if<Operand::Func>(&op.kind))
            add_unique(by_type_[f->ty], f->f);
        });
      }
  // The environments' fields start empty and grow with the values of the
  // closures made, until no field grows. Lambdas come before the functions
  // that make their closures, so the functions are visited from the last.
  for (bool grew = true; grew;) {
    grew = false;
    // Each round recomputes every function's local values, since a local read from an environment
    // field changes as that field grows.
    for (auto it = program.functions.rbegin(); it != program.functions.rend(); ++it)
      locals_.insert_or_assign(&*it, LocalFunctionValues::compute(*it, *this));
    for (const Function& function : program.functions) {
      const LocalFunctionValues& locals = locals_.at(&function);
      for (BasicBlockIdx b : function.body.block_order)
        for (const Statement& statement : function.body.data(b).statements) {
          const auto* closure = std::get_if<Rvalue::Closure>(&statement.rvalue.kind);
          if (!closure) continue;
          auto& fields = env_[closure->f];
          // Fields start known and empty; when closures of one lambda have environments of
          // different lengths, the longest length is kept.
          if (fields.size() < closure->env.size())
            fields.resize(closure->env.size(), std::vector<Symbol>{});
          for (std::size_t i = 0; i < closure->env.size(); ++i) {
            auto& into = fields[i];
            const Operand& op = closure->env[i];
            // An unknown field stays unknown; fields not of function type keep their empty list.
            if (!into || !op.ty().is<kind::Func>()) continue;
            const std::vector<Symbol>* from = nullptr;
            std::vector<Symbol> named;
            if (const auto* f = std::get_if<Operand::Func>(&op.kind)) {
              named.push_back(f->f);
              from = &named;
            } else if (const Place* p = op.as_place()) {
              if (p->is_local() && locals.of(p->local()))
                from = &*locals.of(p->local());
              else
                from = locals.env_field(*p);
            }
            // An operand that cannot be traced makes the field unknown, which env_field reports as
            // nullptr; this counts as growth, so another round runs.
            if (!from) {
              into.reset();
              grew = true;
              continue;
            }
            for (Symbol name : *from)
              grew |= add_unique(*into, name);
          }
        }
    }
  }
}

const std::vector<Symbol>& FunctionValues::of_type(Type ty) const {
  auto it = by_type_.find(ty);
  return it == by_type_.end() ? no_functions : it->second;
}

const std::vector<Symbol>* FunctionValues::env_field(Symbol lambda, std::size_t field) const {
  auto it = env_.find(lambda);
  if (it == env_.end()) return &no_functions; // no closure of it is made
  // An unknown field, or an index past every closure's environment, yields nullptr instead of a
  // list.
  if (field >= it->second.size() || !it->second[field]) return nullptr;
  return &*it->second[field];
}

const std::vector<Symbol>* LocalFunctionValues::env_field(Place place) const {
  const auto& projection = place.projection();
  // Only one projection on an environment copy qualifies: field 2 of local 0 gives this function's
  // own environment field 2, looked up by its name as a lambda.
  if (projection.size() != 1 ||
      std::find(env_copies_.begin(), env_copies_.end(), place.local()) == env_copies_.end())
    return nullptr;
  const auto* field = std::get_if<ProjectionElem::Field>(&projection[0].kind);
  return field ? values_->env_field(name_, field->index) : nullptr;
}

LocalFunctionValues LocalFunctionValues::compute(const Function& function,
                                                 const FunctionValues& function_values) {
  const std::size_t n = function.locals->size();
  LocalFunctionValues result;
  result.env_copies_ = env_copies(function);
  result.values_ = &function_values;
  result.name_ = function.name;
  result.by_local_.assign(n, std::vector<Symbol>{});
  result.from_env_.assign(n, false);
  auto& values = result.by_local_;
  auto& closures = result.closures_;
  closures.resize(n);
  // Parameters get their values from callers, so their values start unknown.
  for (LocalIdx i = 0; i < function.num_params; ++i)
    values[i].reset();
  std::vector<std::vector<LocalIdx>> copies_to(n);
  for (BasicBlockIdx b : function.body.block_order)
    for (const Statement& statement : function.body.data(b).statements) {
      Place dest = statement.place;
      // Statement order is ignored: a local's list is the union over all its assignments.
      if (!dest.is_local() || !dest.ty().is<kind::Func>()) continue;
      auto& into = values[dest.local()];
      const auto* op = std::get_if<Operand>(&statement.rvalue.kind);
      const auto* closure = std::get_if<Rvalue::Closure>(&statement.rvalue.kind);
      const Place* source = op ? op->as_place() : nullptr;
      if (closure) {
        if (into) add_unique(*into, closure->f);
        add_unique(closures[dest.local()], closure);
      } else if (const auto* f = op ? std::get_if<Operand::Func>(&op->kind) : nullptr) {
        if (into) add_unique(*into, f->f);
      } else if (source && source->is_local()) {
        copies_to[source->local()].push_back(dest.local());
      } else if (const std::vector<Symbol>* field = source ? result.env_field(*source) : nullptr) {
        result.from_env_[dest.local()] = true;
        if (into)
          for (Symbol name : *field)
            add_unique(*into, name);
      } else {
        // Anything else, including an environment field that is unknown, makes the destination
        // unknown.
        into.reset();
      }
    }
  // Seeding with every local tries each edge at least once, and a target that grows is pushed
  // again: local 3 = closure of L, local 4 = local 3, local 5 = local 4 gives locals 4 and 5 the
  // list [L].
  std::vector<LocalIdx> work(n);
  for (LocalIdx i = 0; i < n; ++i)
    work[i] = i;
  while (!work.empty()) {
    LocalIdx from = work.back();
    work.pop_back();
    for (LocalIdx to : copies_to[from]) {
      // A target already unknown can take nothing more.
      if (!values[to]) continue;
      bool grew = false;
      // An unknown source makes its targets unknown.
      if (!values[from]) {
        values[to].reset();
        grew = true;
      } else {
        for (Symbol name : *values[from])
          grew |= add_unique(*values[to], name);
        for (const Rvalue::Closure* closure : closures[from])
          grew |= add_unique(closures[to], closure);
        // The mark of a value read from an environment field travels along copies too.
        if (result.from_env_[from] && !result.from_env_[to]) grew = result.from_env_[to] = true;
      }
      if (grew) work.push_back(to);
    }
  }
  return result;
}

std::vector<Symbol> callees(const Operand& callee, const LocalFunctionValues& local,
                            const FunctionValues& values) {
  // Resolution goes from most to least precise: a named function, a local's known list, an
  // environment field, then every function recorded for the callee's type.
  if (const auto* f = std::get_if<Operand::Func>(&callee.kind)) return {f->f};
  const Place* p = callee.as_place();
  // An operand that is neither a function nor a place gives no functions.
  if (!p) return {};
  if (p->is_local())
    if (const auto& known = local.of(p->local())) return *known;
  if (const std::vector<Symbol>* field = local.env_field(*p)) return *field;
  return values.of_type(p->ty());
}

std::vector<Symbol> method_callees(const tir::Tcx& tcx, const Rvalue::MethodCall& call) {
  const auto* interface = call.receiver.ty().as<kind::Interface>();
  // Only an interface receiver has method tables to search; an unknown interface or a method index
  // past its signatures gives none.
  if (!interface) return {};
  auto sigs = tcx.globals.interfaces.find(interface->name);
  if (sigs == tcx.globals.interfaces.end() || call.method >= sigs->second.size()) return {};
  std::vector<Symbol> out;
  // One implementation comes from each method table of that interface.
  for (const auto& [key, table] : tcx.globals.method_tables)
    if (key.interface == interface->name) out.push_back(table.at(call.method));
  // Sorting by the symbols' text gives an order that depends only on their names.
  std::sort(out.begin(), out.end(), [](Symbol a, Symbol b) { return a.text() < b.text(); });
  return out;
}

} // namespace orvel::bc::taint
