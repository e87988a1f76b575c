/*
 * Turns each bytecode statement into a Step, a flat form for the common cases: moves of locals or
 * number constants, loads of one array element, empty non-array literal allocations, and integer
 * or float operators over such operands. Everything else becomes a General step that points back
 * at its statement. `decode_steps` gives one list per CFG block, indexed like that block's
 * statements, so the body must outlive the steps.
 */
#include "rt/steps.h"

#include <optional>

#include "rt/ops.h"

namespace orvel::rt {
namespace {

using ast::Binop;

// A number constant, or a local read without projection.
std::optional<StepOperand> decode_operand(const bc::Operand& operand) {
  // A place with any projection is not a simple operand; a bare local is marked by the first field
  // being true.
  if (const auto* place = operand.as_place()) {
    if (!place->projection().empty()) return std::nullopt;
    return StepOperand{true, place->local(), {}};
  }
  const auto* constant = operand.as_const();
  if (constant == nullptr) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&constant->value))
    return StepOperand{false, 0, wasm::Val::i32(*b ? 1 : 0)};
  if (const auto* i = std::get_if<std::int32_t>(&constant->value))
    return StepOperand{false, 0, wasm::Val::i32(*i)};
  if (const auto* f = std::get_if<float>(&constant->value))
    return StepOperand{false, 0, wasm::Val::f32(*f)};
  // Any other constant kind makes the whole statement General.
  return std::nullopt;
}

bool float_op(Binop op) {
  switch (op) {
  case Binop::Add:
  case Binop::Sub:
  case Binop::Mul:
  case Binop::Div: return true;
  // Any other float operator goes General.
  default: return is_comparison(op);
  }
}

// A read of one element of the array held in a local.
std::optional<std::pair<StepOperand, StepOperand>> decode_load(const bc::Operand& operand) {
  const auto* place = operand.as_place();
  // Exactly one projection, an array index whose index is itself a bare local or a number
  // constant.
  if (place == nullptr || place->projection().size() != 1) return std::nullopt;
  const auto* index = place->projection()[0].as_array_index();
  if (index == nullptr) return std::nullopt;
  auto i = decode_operand(index->index);
  if (!i) return std::nullopt;
  return std::pair{StepOperand{true, place->local(), {}}, *i};
}

Step decode(const bc::Statement& statement) {
  // The General form keeps only the statement pointer; its other fields are placeholders.
  Step general{Step::Kind::General, Binop::Add, 0, {}, {}, &statement};
  // A store into a projected place stays General.
  if (!statement.place.projection().empty()) return general;
  Step step = general;
  step.dest = statement.place.local();
  const auto& kind = statement.rvalue.kind;
  if (const auto* operand = std::get_if<bc::Operand>(&kind)) {
    if (auto load = decode_load(*operand)) {
      step.kind = Step::Kind::Load;
      step.a = load->first;
      step.b = load->second;
      return step;
    }
    auto a = decode_operand(*operand);
    if (!a) return general;
    step.kind = Step::Kind::Move;
    step.a = *a;
    return step;
  }
  if (const auto* alloc = std::get_if<bc::Rvalue::Alloc>(&kind)) {
    const auto* lit = std::get_if<bc::AllocArgs::Lit>(&alloc->args.kind);
    // Only a literal with no operands that is not an array becomes a Unit step.
    if (lit == nullptr || !lit->ops.empty() || alloc->kind == bc::AllocKind::Array) return general;
    step.kind = Step::Kind::Unit;
    return step;
  }
  const auto* binop = std::get_if<bc::Rvalue::Binop>(&kind);
  if (binop == nullptr) return general;
  auto a = decode_operand(binop->left), b = decode_operand(binop->right);
  if (!a || !b) return general;
  Type ty = binop->left.ty();
  // The left operand's type decides the tier; integer operators that `int_op_can_fail` reports
  // stay General.
  if (ty.is<kind::Int>() && !int_op_can_fail(binop->op))
    step.kind = Step::Kind::IntOp;
  else if (ty.is<kind::Float>() && float_op(binop->op))
    step.kind = Step::Kind::FloatOp;
  else
    return general;
  step.op = binop->op;
  step.a = *a;
  step.b = *b;
  return step;
}

} // namespace

std::vector<std::vector<Step>> decode_steps(const bc::Body& body) {
  // One list per CFG node, even for blocks without statements, so steps can be indexed by block.
  std::vector<std::vector<Step>> steps(body.cfg.node_count());
  for (bc::BasicBlockIdx b = 0; b < body.cfg.node_count(); ++b)
    for (const auto& statement : body.data(b).statements)
      steps[b].push_back(decode(statement));
  return steps;
}

} // namespace orvel::rt
