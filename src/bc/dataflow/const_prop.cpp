#include "bc/dataflow/const_prop.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "bc/visit.h"
#include "utils/panic.h"

namespace orvel::bc::dataflow {

namespace {

// Floats by their bits: 0.0 and -0.0 differ, and so do two NaNs of different
// payloads.
bool same_const(const ast::Const& a, const ast::Const& b) {
  const float* fa = std::get_if<float>(&a.value);
  const float* fb = std::get_if<float>(&b.value);
  if (fa && fb) return std::bit_cast<std::uint32_t>(*fa) == std::bit_cast<std::uint32_t>(*fb);
  return a == b;
}

// Two's-complement arithmetic on 32 bits; a quotient without a defined value
// (by zero, or of the smallest int by -1) is unknown.
FlatSet int_arith(ast::Binop op, std::int32_t a, std::int32_t b) {
  auto wrap = [](std::int64_t v) {
    return FlatSet::elem({ast::Const{static_cast<std::int32_t>(static_cast<std::uint32_t>(v))}});
  };
  switch (op) {
  case ast::Binop::Add: return wrap(std::int64_t{a} + b);
  case ast::Binop::Sub: return wrap(std::int64_t{a} - b);
  case ast::Binop::Mul: return wrap(std::int64_t{a} * b);
  default:
    if (b == 0 || (a == std::numeric_limits<std::int32_t>::min() && b == -1)) return FlatSet::top();
    return wrap(a / b);
  }
}

FlatSet float_arith(ast::Binop op, float a, float b) {
  float r = op == ast::Binop::Add   ? a + b
            : op == ast::Binop::Sub ? a - b
            : op == ast::Binop::Mul ? a * b
                                    : a / b;
  return FlatSet::elem({ast::Const{r}});
}

FlatSet eval_binop(const Rvalue::Binop& curr, const ConstState& state) {
  FlatSet a = eval_op(state, curr.left), b = eval_op(state, curr.right);
  if (!a.is_elem() || !b.is_elem()) return FlatSet::top();
  using ast::Binop;
  bool arith = curr.op == Binop::Add || curr.op == Binop::Sub || curr.op == Binop::Mul ||
               curr.op == Binop::Div;
  if (!arith && curr.op != Binop::Concat) return FlatSet::top();
  const auto* ca = std::get_if<ast::Const>(&a.value.kind);
  const auto* cb = std::get_if<ast::Const>(&b.value.kind);
  if (!ca || !cb) unreachable();
  const auto& va = ca->value;
  const auto& vb = cb->value;
  if (arith && std::holds_alternative<std::int32_t>(va) && std::holds_alternative<std::int32_t>(vb))
    return int_arith(curr.op, std::get<std::int32_t>(va), std::get<std::int32_t>(vb));
  if (arith && std::holds_alternative<float>(va) && std::holds_alternative<float>(vb))
    return float_arith(curr.op, std::get<float>(va), std::get<float>(vb));
  if (!arith && std::holds_alternative<std::string>(va) && std::holds_alternative<std::string>(vb))
    return FlatSet::elem({ast::Const{std::get<std::string>(va) + std::get<std::string>(vb)}});
  unreachable();
}

// Whether `operand` is the callee of the statement at `location`.
bool is_callee(const Body& body, const Operand& operand, Location location) {
  const auto& statements = body.data(location.block).statements;
  if (location.instr >= statements.size()) return false;
  const auto* call = std::get_if<Rvalue::Call>(&statements[location.instr].rvalue.kind);
  return call && &call->f == &operand;
}

class ConstPropVisitor : public VisitMut<ConstPropVisitor> {
public:
  ConstPropVisitor(const Results<ConstState>& results, const Body& body)
      : results_(results), body_(body) {}

  // A known closure becomes its function only where it is called: anywhere
  // else each evaluation would build a new closure, and `==` would no longer
  // find the value identical to itself.
  void visit_operand(Operand& operand, Location location) {
    const Place* place = operand.as_place();
    if (!place || !place->projection().empty()) return;
    const FlatSet& value = results_.entry_at(location).locals[place->local()];
    if (!value.is_elem()) return;
    if (std::holds_alternative<Operand::Func>(value.value.kind) &&
        !is_callee(body_, operand, location))
      return;
    std::visit([&](const auto& v) { operand.kind = v; }, value.value.kind);
    changed = true;
  }

  bool changed = false;

private:
  const Results<ConstState>& results_;
  const Body& body_;
};

} // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* ca = std::get_if<ast::Const>(&a.kind))
    return same_const(*ca, std::get<ast::Const>(b.kind));
  return std::get<Operand::Func>(a.kind) == std::get<Operand::Func>(b.kind);
}

bool join(FlatSet& self, const FlatSet& other) {
  using Tag = FlatSet::Tag;
  if (other.tag == Tag::Bottom || self.tag == Tag::Top) return false;
  if (self.tag == Tag::Bottom || other.tag == Tag::Top) {
    self = other;
    return true;
  }
  if (self.value == other.value) return false;
  self = FlatSet::top();
  return true;
}

bool join(ConstState& self, const ConstState& other) {
  bool changed = false;
  for (std::size_t i = 0; i < self.locals.size() && i < other.locals.size(); ++i)
    changed |= join(self.locals[i], other.locals[i]);
  return changed;
}

ConstState ConstAnalysis::bottom(const Function& function) const {
  ConstState state{std::vector<FlatSet>(function.locals->size())};
  for (std::uint64_t i = 0; i < function.num_params; ++i)
    state.locals[i] = FlatSet::top();
  return state;
}

FlatSet eval_op(const ConstState& state, const Operand& operand) {
  if (const Place* place = operand.as_place())
    return place->projection().empty() ? state.locals[place->local()] : FlatSet::top();
  if (const ast::Const* c = operand.as_const()) return FlatSet::elem({*c});
  return FlatSet::elem({std::get<Operand::Func>(operand.kind)});
}

void ConstAnalysis::handle_statement(ConstState& state, const Statement& statement,
                                     Location) const {
  FlatSet& target = state.locals[statement.place.local()];
  if (!statement.place.projection().empty()) {
    target = FlatSet::top();
    return;
  }
  target = std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Operand>) {
          return eval_op(state, curr);
        } else if constexpr (std::is_same_v<T, Rvalue::Closure>) {
          return curr.env.empty() ? FlatSet::elem({Operand::Func{curr.f, statement.place.ty()}})
                                  : FlatSet::top();
        } else if constexpr (std::is_same_v<T, Rvalue::Binop>) {
          return eval_binop(curr, state);
        } else {
          return FlatSet::top();
        }
      },
      statement.rvalue.kind);
}

bool const_prop(const tir::Tcx&, Function& function) {
  ConstAnalysis analysis;
  Results<ConstState> results = analyze_to_fixpoint(analysis, function);
  ConstPropVisitor visitor(results, function.body);
  visitor.visit_function(function);
  return visitor.changed;
}

} // namespace orvel::bc::dataflow
