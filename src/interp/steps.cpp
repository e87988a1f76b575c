/*
 * Turns a bytecode function into flat per-block lists of interpreter steps. Decoder reads each
 * statement and terminator. Any operand that is neither an unprojected local nor a number, and
 * every intermediate value of a projection, is computed into a scratch local numbered after the
 * function's own locals. Scratch numbering restarts with each statement, so the frame needs only
 * the function's locals plus the most scratch any single statement uses. decode_steps gives each
 * step its location, numbers the allocations escape analysis marks reusable, and links each
 * block's exit to its target blocks' step lists.
 */
#include "interp/steps.h"

#include <algorithm>
#include <optional>
#include <span>
#include <sstream>

#include "bc/escape/reuse.h"
#include "codegen/host_types.h"
#include "utils/panic.h"

namespace orvel::rt {
namespace {

using Kind = Step::Kind;
using Structs = std::unordered_map<Symbol, std::vector<Type>>;

// Whether every value of `ty` is the unit value: an empty tuple or struct.
bool is_empty_aggregate(const Structs& structs, Type ty) {
  // A tuple counts as empty only with no elements; a struct counts as empty only when its recorded
  // field list exists and is empty, so a struct missing from `structs` counts as non-empty.
  if (const auto* tuple = ty.as<kind::Tuple>()) return tuple->elems.empty();
  if (const auto* strukt = ty.as<kind::Struct>()) {
    auto it = structs.find(strukt->name);
    return it != structs.end() && it->second.empty();
  }
  return false;
}

std::uint32_t narrow(std::uint64_t index) {
  // An index too wide for a step field stops decoding instead of being truncated.
  if (index > UINT32_MAX) panic("decode: index " + std::to_string(index) + " past 32 bits");
  return static_cast<std::uint32_t>(index);
}

StepOperand local(bc::LocalIdx local) {
  return {.is_local = true, .local = local};
}

// Decodes one function's statements and terminators, block by block, into
// the steps of the block being decoded.
class Decoder {
public:
  // The function's own locals keep their indices; scratch locals start right after the last one.
  Decoder(const bc::Function& function, const Structs& structs)
      : structs_(structs), scratch_base_(static_cast<bc::LocalIdx>(function.locals->size())) {}

  void statement(const bc::Statement& statement, std::uint32_t site, bc::LocationIdx location,
                 std::vector<Step>& out) {
    begin(location, out);
    const bc::Place& place = statement.place;
    const auto& projection = place.projection();
    // With no projection, the rvalue is decoded straight into the destination local and no store
    // step is needed.
    if (projection.empty()) return rvalue(statement, place.local(), site);
    // The value first, then the place it is stored into.
    const auto* operand = std::get_if<bc::Operand>(&statement.rvalue.kind);
    StepOperand value;
    // A plain operand can be stored as it is read; any other rvalue is first computed into a
    // scratch local.
    if (operand != nullptr) {
      value = this->operand(*operand);
    } else {
      value = local(scratch());
      rvalue(statement, value.local, site);
    }
    // Every projection element except the last is read to reach the object that gets written. For
    // `a.f[i] = v`, `a.f` goes into a scratch local s, then a Store writes `v` at s[i].
    bc::LocalIdx object = prefix(place.local(), {projection.begin(), projection.end() - 1});
    Step step{.location = location_, .dest = object, .a = value};
    if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&projection.back().kind)) {
      step.kind = Kind::StoreField;
      step.index = narrow(field->index);
    } else {
      step.kind = Kind::Store;
      step.b = this->operand(projection.back().as_array_index()->index);
    }
    out_->push_back(std::move(step));
  }

  Exit terminator(const bc::Terminator& terminator, bc::LocationIdx location,
                  std::vector<Step>& out) {
    begin(location, out);
    // A jump needs no step; the exit alone carries the target.
    if (const auto* jump = std::get_if<bc::Terminator::Jump>(&terminator.kind))
      return {.kind = Exit::Kind::Jump, .next = jump->target};
    if (const auto* branch = std::get_if<bc::Terminator::CondJump>(&terminator.kind)) {
      StepOperand cond = operand(branch->cond);
      // The exit holds a local index for the condition, so a constant condition is first moved
      // into a scratch local.
      if (!cond.is_local) {
        cond.local = scratch();
        push({.kind = Kind::Move, .dest = cond.local, .a = cond});
      }
      return {.kind = Exit::Kind::Branch,
              .cond = cond.local,
              .next = branch->true_,
              .other = branch->false_};
    }
    const auto& ret = std::get<bc::Terminator::Return>(terminator.kind);
    return {.kind = Exit::Kind::Return, .value = operand(ret.op)};
  }

  // The frame's local count is the function's locals plus the largest scratch count of any single
  // statement.
  std::size_t locals() const { return scratch_base_ + scratch_count_; }

private:
  void begin(bc::LocationIdx location, std::vector<Step>& out) {
    location_ = location;
    out_ = &out;
    // Each statement or terminator reuses scratch locals from the first one, because no scratch
    // value outlives the statement that made it.
    scratch_used_ = 0;
  }

  // A scratch local, unused before in the statement being decoded.
  bc::LocalIdx scratch() {
    // With scratch_base_ 5, a statement needing two scratch locals gets 5 and then 6, and
    // scratch_count_ becomes at least 2.
    scratch_count_ = std::max(scratch_count_, ++scratch_used_);
    return scratch_base_ + scratch_used_ - 1;
  }

  void push(Step step) {
    step.location = location_;
    out_->push_back(std::move(step));
  }

  // A local read without projection, or a number.
  static std::optional<StepOperand> direct(const bc::Operand& operand) {
    if (const auto* place = operand.as_place()) {
      // A projected place needs steps to read, so it is not direct.
      if (!place->projection().empty()) return std::nullopt;
      return local(place->local());
    }
    const auto* constant = operand.as_const();
    if (constant == nullptr) return std::nullopt;
    // Bools become i32 0 or 1, ints i32 and floats f32; any other constant, such as a string, is
    // not direct.
    if (const auto* b = std::get_if<bool>(&constant->value))
      return StepOperand{.value = wasm::Val::i32(*b ? 1 : 0)};
    if (const auto* i = std::get_if<std::int32_t>(&constant->value))
      return StepOperand{.value = wasm::Val::i32(*i)};
    if (const auto* f = std::get_if<float>(&constant->value))
      return StepOperand{.value = wasm::Val::f32(*f)};
    return std::nullopt;
  }

  // `operand` read into local `dest`.
  void into(const bc::Operand& operand, bc::LocalIdx dest) {
    // Direct values are moved; projected places are read step by step; a function operand becomes
    // a closure with no captured values; the only remaining kind is a string constant, decoded as
    // a Text step.
    if (auto value = direct(operand)) return push({.kind = Kind::Move, .dest = dest, .a = *value});
    if (const auto* place = operand.as_place()) return read(*place, dest);
    if (const auto* f = std::get_if<bc::Operand::Func>(&operand.kind))
      return push({.kind = Kind::Closure, .dest = dest, .name = f->f});
    push({.kind = Kind::Text,
          .dest = dest,
          .text = std::get<std::string>(operand.as_const()->value)});
  }

  // `operand` as a local or a number, read into a scratch local when it is
  // neither.
  StepOperand operand(const bc::Operand& operand) {
    if (auto value = direct(operand)) return *value;
    bc::LocalIdx dest = scratch();
    into(operand, dest);
    return local(dest);
  }

  std::vector<StepOperand> operands(std::span<const bc::Operand> operands) {
    std::vector<StepOperand> decoded;
    for (const auto& operand : operands)
      decoded.push_back(this->operand(operand));
    return decoded;
  }

  // The part `elem` of the object in local `object`, read into `dest`.
  void project(bc::LocalIdx object, const bc::ProjectionElem& elem, bc::LocalIdx dest) {
    // A field read names its field index; an array read decodes its index operand, which may first
    // go into a scratch local.
    if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&elem.kind)) {
      push({.kind = Kind::Field, .dest = dest, .index = narrow(field->index), .a = local(object)});
      return;
    }
    StepOperand index = operand(elem.as_array_index()->index);
    push({.kind = Kind::Load, .dest = dest, .a = local(object), .b = index});
  }

  // The value of the place `local` then `projection`: `local` itself, or a
  // scratch local it is read into.
  bc::LocalIdx prefix(bc::LocalIdx object, std::span<const bc::ProjectionElem> projection) {
    // Each element's result goes into a fresh scratch local that the next element reads; an empty
    // projection returns `object` itself.
    for (const auto& elem : projection) {
      bc::LocalIdx dest = scratch();
      project(object, elem, dest);
      object = dest;
    }
    return object;
  }

  // `place`, which has a projection, read into `dest`.
  void read(const bc::Place& place, bc::LocalIdx dest) {
    const auto& projection = place.projection();
    // The last element is read straight into `dest`, which saves one scratch local.
    bc::LocalIdx object = prefix(place.local(), {projection.begin(), projection.end() - 1});
    project(object, projection.back(), dest);
  }

  // The rvalue of `statement` stored into local `dest`.
  void rvalue(const bc::Statement& statement, bc::LocalIdx dest, std::uint32_t site) {
    // Sends each rvalue kind to its own decode overload; only Alloc uses the destination's type.
    std::visit([&](const auto& rvalue) { decode(rvalue, dest, site, statement.place.ty()); },
               statement.rvalue.kind);
  }

  void decode(const bc::Operand& operand, bc::LocalIdx dest, std::uint32_t, Type) {
    into(operand, dest);
  }

  void decode(const bc::Rvalue::Cast& cast, bc::LocalIdx dest, std::uint32_t, Type) {
    Type from = cast.op.ty();
    StepOperand value = operand(cast.op);
    // Only two casts are decoded: int to float, and struct to interface, which carries both names.
    // Any other pair stops decoding.
    if (from.is<kind::Int>() && cast.ty.is<kind::Float>()) {
      push({.kind = Kind::IntToFloat, .dest = dest, .a = value});
      return;
    }
    const auto* strukt = from.as<kind::Struct>();
    const auto* interface = cast.ty.as<kind::Interface>();
    if (strukt == nullptr || interface == nullptr) {
      std::ostringstream text;
      text << "not implemented: cast " << from << " as " << cast.ty;
      panic(text.str());
    }
    push({.kind = Kind::ToInterface,
          .dest = dest,
          .a = value,
          .name = interface->name,
          .other = strukt->name});
  }

  void decode(const bc::Rvalue::Closure& closure, bc::LocalIdx dest, std::uint32_t, Type) {
    push({.kind = Kind::Closure, .dest = dest, .args = operands(closure.env), .name = closure.f});
  }

  void decode(const bc::Rvalue::Alloc& alloc, bc::LocalIdx dest, std::uint32_t site, Type ty) {
    // `site` is either this allocation's reusing index or kFreshEntry.
    Step step{.alloc = alloc.kind, .loc = alloc.loc, .dest = dest, .site = site};
    // Translated for the heap only, where an empty array needs it.
    if (alloc.kind == bc::AllocKind::Array && alloc.loc == bc::AllocLoc::Heap) {
      // The element type is taken from the destination type; a destination that is not an array
      // falls back to REFSTRUCT.
      const auto* array = ty.as<kind::Array>();
      step.empty_elem = array ? translate_ty(array->elem) : REFSTRUCT;
    }
    if (const auto* lit = std::get_if<bc::AllocArgs::Lit>(&alloc.args.kind)) {
      // Every empty tuple or struct is the one unit value, on the stack as well.
      step.kind = lit->ops.empty() && alloc.kind != bc::AllocKind::Array ? Kind::Unit : Kind::Alloc;
      step.args = operands(lit->ops);
    } else {
      // A copy allocation takes a value and a length, both decoded as operands.
      const auto& copy = std::get<bc::AllocArgs::Copy>(alloc.args.kind);
      step.kind = Kind::AllocCopy;
      step.a = operand(copy.value);
      step.b = operand(copy.len);
    }
    push(std::move(step));
  }

  void decode(const bc::Rvalue::Binop& binop, bc::LocalIdx dest, std::uint32_t, Type) {
    StepOperand left = operand(binop.left);
    StepOperand right = operand(binop.right);
    Step step{.op = binop.op, .dest = dest, .a = left, .b = right};
    Type ty = binop.left.ty();
    // The step kind comes from the left operand's type. Int operators that can fail get their own
    // kind, so the common int path has no divide-by-zero check.
    if (ty.is<kind::Int>()) {
      step.kind = ast::binop_info(binop.op).can_fail ? Kind::IntDivOp : Kind::IntOp;
    } else if (ty.is<kind::Float>()) {
      step.kind = Kind::FloatOp;
    } else if (ty.is<kind::Bool>()) {
      step.kind = Kind::FlagOp;
    } else if (ty.is<kind::String>()) {
      step.kind = Kind::TextOp;
    } else {
      // Other types allow only operators that take any operands; for empty aggregates,
      // unit_operands records that every value is the same unit value.
      if (ast::binop_info(binop.op).operands != ast::BinopOperands::Any) unreachable();
      step.kind = Kind::SameOp;
      step.unit_operands = is_empty_aggregate(structs_, ty);
    }
    push(std::move(step));
  }

  void decode(const bc::Rvalue::Call& call, bc::LocalIdx dest, std::uint32_t, Type) {
    StepOperand callee = operand(call.f);
    push({.kind = Kind::Call, .dest = dest, .a = callee, .args = operands(call.args)});
  }

  void decode(const bc::Rvalue::MethodCall& call, bc::LocalIdx dest, std::uint32_t, Type) {
    StepOperand receiver = operand(call.receiver);
    push({.kind = Kind::MethodCall,
          .dest = dest,
          .index = narrow(call.method),
          .a = receiver,
          .args = operands(call.args)});
  }

  const Structs& structs_;
  bc::LocalIdx scratch_base_;
  std::uint32_t scratch_count_ = 0; // the most any statement uses
  std::uint32_t scratch_used_ = 0;  // by the statement being decoded
  bc::LocationIdx location_ = 0;
  std::vector<Step>* out_ = nullptr;
};

} // namespace

DecodedBody decode_steps(const bc::Function& function, const Structs& structs) {
  const auto& body = function.body;
  // reusable[b][i] tells whether statement i of block b may reuse its stack allocation.
  auto reusable = bc::escape::reusable_allocs(function, bc::AllocLoc::Stack);
  std::vector<bc::LocationIdx> base(body.cfg.node_count(), 0);
  // Each ordered block's first location, taken from the location table.
  for (auto b : body.block_order)
    base[b] = body.locations->index({b, 0});
  DecodedBody decoded{std::vector<BlockSteps>(body.cfg.node_count()), 0, 0};
  Decoder decoder(function, structs);
  for (bc::BasicBlockIdx b = 0; b < body.cfg.node_count(); ++b) {
    const auto& block = body.data(b);
    auto& steps = decoded.blocks[b];
    // Blocks with no location of their own give location 0 to all their steps.
    bool ordered = body.locations->contains({b, 0});
    auto location = [&](std::size_t i) {
      return ordered ? base[b] + static_cast<bc::LocationIdx>(i) : 0;
    };
    for (std::size_t i = 0; i < block.statements.size(); ++i) {
      // Reusing sites are numbered in block and statement order, so three reusable allocations get
      // 0, 1 and 2; every other allocation gets kFreshEntry.
      auto site = reusable[b][i] ? decoded.reusing_sites++ : Step::kFreshEntry;
      decoder.statement(block.statements[i], site, location(i), steps.steps);
    }
    // The terminator's location follows the statements: a block with base 10 and three statements
    // gets 13.
    steps.last = location(block.statements.size());
    steps.exit = decoder.terminator(block.terminator, steps.last, steps.steps);
  }
  decoded.locals = decoder.locals();
  // Moving the vector keeps its elements where they are.
  auto find = [&](bc::BasicBlockIdx b) {
    // A target index past the blocks gives a null step pointer.
    return b < decoded.blocks.size() ? &decoded.blocks[b] : nullptr;
  };
  for (auto& steps : decoded.blocks) {
    steps.exit.next_steps = find(steps.exit.next);
    steps.exit.other_steps = find(steps.exit.other);
  }
  return decoded;
}

} // namespace orvel::rt
