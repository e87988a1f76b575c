#include "interp/steps.h"

#include <optional>

#include "bc/escape/reuse.h"
#include "interp/ops.h"

namespace orvel::rt {
namespace {

using ast::Binop;
using Structs = std::unordered_map<Symbol, std::vector<Type>>;

// A number constant, or a local read without projection.
std::optional<StepOperand> decode_operand(const bc::Operand& operand) {
  if (const auto* place = operand.as_place()) {
    if (!place->projection().empty()) return std::nullopt;
    return StepOperand{.is_local = true, .local = place->local()};
  }
  const auto* constant = operand.as_const();
  if (constant == nullptr) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&constant->value))
    return StepOperand{.value = wasm::Val::i32(*b ? 1 : 0)};
  if (const auto* i = std::get_if<std::int32_t>(&constant->value))
    return StepOperand{.value = wasm::Val::i32(*i)};
  if (const auto* f = std::get_if<float>(&constant->value))
    return StepOperand{.value = wasm::Val::f32(*f)};
  return std::nullopt;
}

// The single projection element of a place read or written through a local.
const bc::ProjectionElem* single_projection(const bc::Place& place) {
  return place.projection().size() == 1 ? &place.projection()[0] : nullptr;
}

// A read of one element, or one field, of the object held in a local.
bool decode_read(const bc::Operand& operand, Step& step) {
  const auto* place = operand.as_place();
  const auto* elem = place ? single_projection(*place) : nullptr;
  if (elem == nullptr) return false;
  step.a = StepOperand{.is_local = true, .local = place->local()};
  if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&elem->kind)) {
    step.kind = Step::Kind::Field;
    step.field = static_cast<std::uint32_t>(field->index);
    return field->index <= UINT32_MAX;
  }
  auto index = decode_operand(elem->as_array_index()->index);
  if (!index) return false;
  step.kind = Step::Kind::Load;
  step.b = *index;
  return true;
}

// A number or local stored into one element or field of the object in a local.
Step decode_write(const bc::Statement& statement, Step general) {
  const auto* operand = std::get_if<bc::Operand>(&statement.rvalue.kind);
  const auto* elem = single_projection(statement.place);
  auto value = operand ? decode_operand(*operand) : std::nullopt;
  if (elem == nullptr || !value) return general;
  Step step = general;
  step.dest = statement.place.local();
  step.a = *value;
  if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&elem->kind)) {
    if (field->index > UINT32_MAX) return general;
    step.kind = Step::Kind::StoreField;
    step.field = static_cast<std::uint32_t>(field->index);
    return step;
  }
  auto index = decode_operand(elem->as_array_index()->index);
  if (!index) return general;
  step.kind = Step::Kind::Store;
  step.b = *index;
  return step;
}

// A call of the closure in a local with numbers and locals as arguments.
Step decode_call(const bc::Rvalue::Call& call, Step step) {
  auto callee = decode_operand(call.f);
  if (!callee || !callee->is_local) return step;
  std::vector<StepOperand> args;
  for (const auto& arg : call.args) {
    auto value = decode_operand(arg);
    if (!value) return step;
    args.push_back(*value);
  }
  step.kind = Step::Kind::Call;
  step.a = *callee;
  step.args = std::move(args);
  return step;
}

// Whether every value of `ty` is the unit value: an empty tuple or struct.
bool is_empty_aggregate(const Structs& structs, Type ty) {
  if (const auto* tuple = ty.as<kind::Tuple>()) return tuple->elems.empty();
  if (const auto* strukt = ty.as<kind::Struct>()) {
    auto it = structs.find(strukt->name);
    return it != structs.end() && it->second.empty();
  }
  return false;
}

Step decode(const bc::Statement& statement, std::uint32_t site, const Structs& structs) {
  Step general{.site = site, .statement = &statement};
  if (const auto* binop = std::get_if<bc::Rvalue::Binop>(&statement.rvalue.kind))
    general.unit_operands = is_empty_aggregate(structs, binop->left.ty());
  if (!statement.place.projection().empty()) return decode_write(statement, general);
  Step step = general;
  step.dest = statement.place.local();
  const auto& kind = statement.rvalue.kind;
  if (const auto* operand = std::get_if<bc::Operand>(&kind)) {
    if (decode_read(*operand, step)) return step;
    auto a = decode_operand(*operand);
    if (!a) return general;
    step.kind = Step::Kind::Move;
    step.a = *a;
    return step;
  }
  if (const auto* cast = std::get_if<bc::Rvalue::Cast>(&kind)) {
    auto a = decode_operand(cast->op);
    if (!a || !cast->op.ty().is<kind::Int>() || !cast->ty.is<kind::Float>()) return general;
    step.kind = Step::Kind::IntToFloat;
    step.a = *a;
    return step;
  }
  if (const auto* alloc = std::get_if<bc::Rvalue::Alloc>(&kind)) {
    const auto* lit = std::get_if<bc::AllocArgs::Lit>(&alloc->args.kind);
    if (lit == nullptr || !lit->ops.empty() || alloc->kind == bc::AllocKind::Array) return general;
    step.kind = Step::Kind::Unit;
    return step;
  }
  if (const auto* call = std::get_if<bc::Rvalue::Call>(&kind)) return decode_call(*call, step);
  const auto* binop = std::get_if<bc::Rvalue::Binop>(&kind);
  if (binop == nullptr) return general;
  auto a = decode_operand(binop->left), b = decode_operand(binop->right);
  if (!a || !b) return general;
  Type ty = binop->left.ty();
  bool is_int = ty.is<kind::Int>();
  if (!(is_int || ty.is<kind::Float>()) || !ast::binop_takes(binop->op, ty)) return general;
  if (!is_int)
    step.kind = Step::Kind::FloatOp;
  else
    step.kind = ast::binop_info(binop->op).can_fail ? Step::Kind::IntDivOp : Step::Kind::IntOp;
  step.op = binop->op;
  step.a = *a;
  step.b = *b;
  return step;
}

Exit decode_exit(const bc::Terminator& terminator) {
  Exit exit;
  if (const auto* jump = std::get_if<bc::Terminator::Jump>(&terminator.kind)) {
    exit.kind = Exit::Kind::Jump;
    exit.next = jump->target;
  } else if (const auto* branch = std::get_if<bc::Terminator::CondJump>(&terminator.kind)) {
    const auto* cond = branch->cond.as_place();
    if (cond == nullptr || !cond->projection().empty()) return exit;
    exit = {.kind = Exit::Kind::Branch,
            .cond = cond->local(),
            .next = branch->true_,
            .other = branch->false_};
  } else if (const auto* ret = std::get_if<bc::Terminator::Return>(&terminator.kind)) {
    if (auto value = decode_operand(ret->op)) {
      exit.kind = Exit::Kind::Return;
      exit.value = *value;
    }
  }
  return exit;
}

} // namespace

DecodedBody decode_steps(const bc::Function& function, const Structs& structs) {
  const auto& body = function.body;
  auto reusable = bc::escape::reusable_allocs(function, bc::AllocLoc::Stack);
  DecodedBody decoded{std::vector<BlockSteps>(body.cfg.node_count()), 0};
  for (bc::BasicBlockIdx b = 0; b < body.cfg.node_count(); ++b) {
    const auto& block = body.data(b);
    auto& steps = decoded.blocks[b];
    steps.block = &block;
    for (std::size_t i = 0; i < block.statements.size(); ++i) {
      auto site = reusable[b][i] ? decoded.reusing_sites++ : Step::kFreshEntry;
      steps.steps.push_back(decode(block.statements[i], site, structs));
    }
    steps.exit = decode_exit(block.terminator);
  }
  for (auto b : body.block_order) {
    auto& steps = decoded.blocks[b];
    steps.base = body.locations->index({b, 0});
    steps.last = steps.base + static_cast<bc::LocationIdx>(steps.steps.size());
  }
  // Moving the vector keeps its elements where they are.
  auto find = [&](bc::BasicBlockIdx b) {
    return b < decoded.blocks.size() ? &decoded.blocks[b] : nullptr;
  };
  for (auto& steps : decoded.blocks) {
    steps.exit.next_steps = find(steps.exit.next);
    steps.exit.other_steps = find(steps.exit.other);
  }
  return decoded;
}

} // namespace orvel::rt
