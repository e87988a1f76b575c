/*
 * Emits the engine instructions of one function's blocks, statements, operands and rvalues onto a
 * Sink. Where a construct has no translation it returns the reason as an error, and where the
 * bytecode breaks its own rules it panics. The constructor counts how often each local is named;
 * gen_block then lets forwards skip a temporary's store so that gen_load recomputes its rvalue at
 * the single read. forwarded_ is a stack of waiting statements and consumed_ lists locals already
 * taken. Scratch locals, the unit local among them, are numbered after the function's locals, so
 * local_types and gen_prologue must run after every block is generated.
 */
#include "codegen/codegen_func.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "bc/layout.h"
#include "bc/visit.h"
#include "codegen/host_types.h"
#include "utils/panic.h"
#include "wasm/validator.h"

namespace orvel::rt {

using ast::Binop;
using wasm::Op;
using wasm::Sink;
using wasm::ValType;

namespace {

// Panics with `what` instead of truncating: an index of 2^32 would otherwise become 0.
uint32_t narrow_index(std::uint64_t index, const char* what) {
  if (index > std::numeric_limits<uint32_t>::max()) panic(what);
  return static_cast<uint32_t>(index);
}

std::string type_text(Type ty) {
  std::ostringstream text;
  text << ty;
  return text.str();
}

// The engine instructions of each operator on ints (also on bools where it
// takes bools) and on floats; none where compiled code has no translation.
struct BinopInstructions {
  std::optional<Op> on_ints, on_floats;
};

// And and Or reuse the bitwise instructions, which give the logical result on bool words of 0 and
// 1; int Div is emitted by gen_int_div, which guards a divisor of -1.
constexpr BinopInstructions binop_instructions(Binop op) {
  using enum Op;
  switch (op) {
  case Binop::Add: return {I32Add, F32Add};
  case Binop::Sub: return {I32Sub, F32Sub};
  case Binop::Mul: return {I32Mul, F32Mul};
  case Binop::Div: return {I32DivS, F32Div};
  case Binop::Rem: return {I32RemS, {}};
  case Binop::Exp: return {};
  case Binop::Eq: return {I32Eq, F32Eq};
  case Binop::Neq: return {I32Ne, F32Ne};
  case Binop::Lt: return {I32LtS, F32Lt};
  case Binop::Gt: return {I32GtS, F32Gt};
  case Binop::Le: return {I32LeS, F32Le};
  case Binop::Ge: return {I32GeS, F32Ge};
  case Binop::And: return {I32And, {}};
  case Binop::Or: return {I32Or, {}};
  case Binop::Shl: return {I32Shl, {}};
  case Binop::Shr: return {I32ShrS, {}};
  case Binop::BitAnd: return {I32And, {}};
  case Binop::BitOr: return {I32Or, {}};
  case Binop::Concat: return {};
  }
  unreachable();
}

// The instruction of `op` on operands of `ty`; none when compiled code has
// no translation of it (Concat is a call, not an instruction). Bools are
// words, like ints.
std::optional<Op> scalar_op(Binop op, Type ty) {
  BinopInstructions instructions = binop_instructions(op);
  if (ty.is<kind::Float>()) return instructions.on_floats;
  // A bool gets the int instruction only for operators that binop_takes accepts on bools; strings,
  // objects and the rest get none, and gen_binop then turns to gen_same.
  if (ty.is<kind::Int>() || (ty.is<kind::Bool>() && ast::binop_takes(op, ty)))
    return instructions.on_ints;
  return std::nullopt;
}

// How often each local is named anywhere in the function, as a place's base.
class CountMentions : public bc::Visit<CountMentions> {
public:
  explicit CountMentions(std::size_t locals) : counts(locals, 0) {}

  // Counts the base, then lets the default walk reach the index operands, so `a[i] = x` counts a,
  // i and x once each, and a local written once and read once counts 2.
  void visit_place(bc::Place place, bc::Location location) {
    ++counts[place.local()];
    Visit::visit_place(place, location);
  }

  std::vector<uint32_t> counts;
};

Unsupported not_known(Symbol f) {
  return "reference to " + std::string(f.text()) + ", not yet known";
}

} // namespace

CodegenFunc::CodegenFunc(CodegenModule& module, const bc::Function& function)
    : module_(module), function_(function) {
  CountMentions count(function.locals->size());
  count.visit_function(function);
  mentions_ = std::move(count.counts);
}

// Parameters belong to the function type, so only the later locals are listed, then the scratch
// locals in creation order, matching the indices scratch and push_unit hand out.
std::vector<ValType> CodegenFunc::local_types() {
  std::vector<ValType> types;
  const auto& locals = *function_.locals;
  for (auto i = static_cast<bc::LocalIdx>(function_.num_params); i < locals.size(); ++i)
    types.push_back(module_.gen_ty(locals.value(i).ty));
  types.insert(types.end(), scratch_types_.begin(), scratch_types_.end());
  return types;
}

void CodegenFunc::push_unit(Sink& sink) {
  // The first request adds a nullable reference to the empty struct as a scratch local; only
  // gen_prologue stores the unit into it.
  if (!unit_local_) {
    scratch_types_.push_back(
        ValType::ref(wasm::HeapType::index(module_.empty_struct_ty_idx()), true));
    unit_local_ = static_cast<uint32_t>(function_.locals->size() + scratch_types_.size() - 1);
  }
  sink.local_get(*unit_local_);
}

void CodegenFunc::gen_prologue(Sink& sink) {
  if (!unit_local_) return;
  // Without captures, the environment is a unit value.
  if (function_.locals->value(bc::kEnvLocal).ty.is_unit()) {
    // The incoming environment is then reused as the unit after a cast; otherwise a fresh empty
    // struct becomes the function's unit.
    sink.local_get(bc::kEnvLocal);
    sink.ref_cast(ValType::ref(wasm::HeapType::index(module_.empty_struct_ty_idx()), true));
  } else {
    sink.struct_new(module_.empty_struct_ty_idx());
  }
  sink.local_set(*unit_local_);
}

// Requests of one type share the first scratch local of that type, the unit local excepted: i32,
// f32, then i32 again give base, base+1 and base again.
uint32_t CodegenFunc::scratch(ValType type) {
  auto base = function_.locals->size();
  for (std::size_t i = 0; i < scratch_types_.size(); ++i)
    if (scratch_types_[i] == type && base + i != unit_local_)
      return static_cast<uint32_t>(base + i);
  scratch_types_.push_back(type);
  return static_cast<uint32_t>(base + scratch_types_.size() - 1);
}

namespace {

// The place whose local `rvalue`'s instructions read first, before anything
// else with an effect; null when that is not a place.
const bc::Place* first_read(const bc::Rvalue& rvalue) {
  // For a Call that is the callee, not the first argument, since gen_call loads f before the
  // arguments.
  auto first = [](std::span<const bc::Operand> ops) {
    return ops.empty() ? nullptr : ops.front().as_place();
  };
  return std::visit(
      [&](const auto& r) -> const bc::Place* {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, bc::Operand>)
          return r.as_place();
        else if constexpr (std::is_same_v<R, bc::Rvalue::Cast>)
          return r.op.as_place();
        else if constexpr (std::is_same_v<R, bc::Rvalue::Closure>)
          return first(r.env);
        else if constexpr (std::is_same_v<R, bc::Rvalue::Alloc>)
          if (const auto* copy = std::get_if<bc::AllocArgs::Copy>(&r.args.kind))
            return copy->value.as_place();
          else
            return first(std::get<bc::AllocArgs::Lit>(r.args.kind).ops);
        else if constexpr (std::is_same_v<R, bc::Rvalue::Binop>)
          return r.left.as_place();
        else if constexpr (std::is_same_v<R, bc::Rvalue::Call>)
          return r.f.as_place();
        else
          return r.receiver.as_place();
      },
      rvalue.kind);
}

// The place of the operand that `rvalue`'s instructions read twice, if any: a
// call's callee, a method call's receiver, a division's divisor.
const bc::Place* read_twice(const bc::Rvalue& rvalue) {
  if (const auto* call = std::get_if<bc::Rvalue::Call>(&rvalue.kind)) return call->f.as_place();
  if (const auto* call = std::get_if<bc::Rvalue::MethodCall>(&rvalue.kind))
    return call->receiver.as_place();
  const auto* binop = std::get_if<bc::Rvalue::Binop>(&rvalue.kind);
  return binop && binop->op == Binop::Div ? binop->right.as_place() : nullptr;
}

// The same for a statement (see gen_statement for the order).
const bc::Place* first_read(const bc::Statement& statement) {
  // A bare local target, or a call whose result is held in a scratch local, computes the rvalue
  // first; otherwise gen_statement loads the target's base before the value.
  if (statement.place.is_local() || std::holds_alternative<bc::Rvalue::Call>(statement.rvalue.kind))
    return first_read(statement.rvalue);
  return &statement.place;
}

} // namespace

bool CodegenFunc::forwards(const bc::Statement& statement, const bc::Statement* next,
                           const bc::Terminator& terminator) const {
  bc::Place place = statement.place;
  bc::LocalIdx local = place.local();
  // Only a bare non-parameter local whose two mentions in the whole function are this write and
  // one read may skip its store.
  if (!place.is_local() || local < function_.num_params || mentions_[local] != 2) return false;
  CountMentions count(function_.locals->size());
  // Last in the block: the one read must be the terminator's operand, or else it lies in another
  // block and a store is needed.
  if (!next) {
    if (const bc::Operand* op = terminator.operand()) count.visit_operand(*op, {});
    return count.counts[local] == 1;
  }
  // The next statement's reads: its rvalue and the index operands of its target; the target's base
  // is tested on its own just below.
  count.visit_rvalue(next->rvalue, {});
  for (const auto& elem : next->place.projection())
    if (const auto* index = elem.as_array_index()) count.visit_operand(index->index, {});
  if (next->place.local() == local || count.counts[local] != 1) return false;
  // gen_call, gen_method_call and gen_int_div load that operand twice; the second load would meet
  // a consumed local and panic.
  if (const bc::Place* twice = read_twice(next->rvalue); twice && twice->local() == local)
    return false;
  // Read first by the next statement, the value is computed at the same
  // point; the values waiting for this statement then move with it.
  if (const bc::Place* first = first_read(*next); first && first->local() == local) return true;
  // Later within the next statement, the value must come out the same and
  // nothing may fail before it: an operator that cannot fail on plain locals
  // and constants, none of them waiting.
  if (!forwarded_.empty()) return false;
  // A bare local or a non-string constant: a projection reads the heap, which a call earlier in
  // the next statement may change, array indexing can fail, and a string constant calls
  // alloc_string.
  auto plain = [](const bc::Operand& op) {
    const bc::Place* p = op.as_place();
    return p ? p->is_local() : op.as_const() && !op.ty().is<kind::String>();
  };
  const auto* binop = std::get_if<bc::Rvalue::Binop>(&statement.rvalue.kind);
  // For example `t = a + 1; u = c * t`, where t is read second, is forwarded only if binop_info
  // says Add cannot fail and Add has a scalar instruction for a's type.
  if (!binop || ast::binop_info(binop->op).can_fail || !scalar_op(binop->op, binop->left.ty()) ||
      !plain(binop->left) || !plain(binop->right))
    return false;
  return true;
}

Gen<WasmBlock> CodegenFunc::gen_block(const bc::BasicBlock& block) {
  Sink sink;
  forwarded_.clear(); // when an earlier block failed
  consumed_.clear();
  const auto& statements = block.statements;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const bc::Statement* next = i + 1 < statements.size() ? &statements[i + 1] : nullptr;
    if (forwards(statements[i], next, block.terminator)) {
      // Its code is left out here. With `t1 = a + b; t2 = t1 * c; x = t2 - d` both t1 and t2 wait;
      // x's load of t2 pops it and generates t1 * c, whose load of t1 pops t1.
      forwarded_.push_back(&statements[i]);
      continue;
    }
    if (auto ok = gen_statement(sink, statements[i]); !ok) return std::unexpected(ok.error());
    if (!forwarded_.empty()) panic("forwarded value unused");
  }
  // The terminator's operand is generated last, so a value forwarded into it is computed there;
  // Return and CondJump leave it on the stack, and Jump emits nothing.
  auto terminator = std::visit(
      [&](const auto& t) -> Gen<WasmBlock> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, bc::Terminator::Return>) {
          if (auto ok = gen_operand(sink, t.op); !ok) return std::unexpected(ok.error());
          return WasmBlock{sink.bytes(), {WasmTerminator::Return{}}};
        } else if constexpr (std::is_same_v<T, bc::Terminator::Jump>) {
          return WasmBlock{sink.bytes(), {WasmTerminator::Jump{t.target}}};
        } else {
          if (auto ok = gen_operand(sink, t.cond); !ok) return std::unexpected(ok.error());
          return WasmBlock{sink.bytes(), {WasmTerminator::CondJump{t.true_, t.false_}}};
        }
      },
      block.terminator.kind);
  // A value forwarded into a construct without a translation is never
  // computed: the function stays interpreted.
  if (terminator && !forwarded_.empty()) panic("forwarded value unused");
  return terminator;
}

Gen<void> CodegenFunc::gen_statement(Sink& sink, const bc::Statement& statement) {
  const bc::Place place = statement.place;
  const auto& projection = place.projection();
  if (projection.empty()) {
    if (auto ok = gen_rvalue(sink, statement.rvalue, place.ty()); !ok) return ok;
    // Every unit value is alike: a unit local is never read (see gen_load).
    if (place.ty().is_unit())
      sink.drop();
    else
      sink.local_set(place.local());
    return {};
  }
  // The projection minus its last element locates the object that is written; the last element
  // chooses struct.set or array.set.
  std::span prefix(projection.data(), projection.size() - 1);
  // The value is computed before the place is resolved. A call may have
  // visible effects and the prefix's array indexing may fail, so its result
  // waits in a scratch local.
  std::optional<uint32_t> pending;
  if (std::holds_alternative<bc::Rvalue::Call>(statement.rvalue.kind)) {
    if (auto ok = gen_rvalue(sink, statement.rvalue, place.ty()); !ok) return ok;
    pending = scratch(module_.gen_ty(place.ty()));
    sink.local_set(*pending);
  }
  auto value = [&]() -> Gen<void> {
    if (pending) {
      sink.local_get(*pending);
      return {};
    }
    return gen_rvalue(sink, statement.rvalue, place.ty());
  };
  // The object goes on the stack first, as struct.set takes it under the value and array.set under
  // the index and value; gen_load returns its type for the type index.
  auto base = gen_load(sink, place.local(), prefix);
  if (!base) return std::unexpected(base.error());
  return std::visit(
      [&](const auto& elem) -> Gen<void> {
        using E = std::decay_t<decltype(elem)>;
        if constexpr (std::is_same_v<E, bc::ProjectionElem::Field>) {
          if (auto ok = value(); !ok) return ok;
          sink.struct_set(module_.struct_ty_idx(*base),
                          narrow_index(elem.index, "field index > u32::MAX"));
        } else {
          if (auto ok = gen_operand(sink, elem.index); !ok) return ok;
          if (auto ok = value(); !ok) return ok;
          sink.array_set(module_.array_ty_idx(*base));
        }
        return {};
      },
      projection.back().kind);
}

// Only when is_concrete holds is the reference cast to the engine type of `ty`; other types keep
// the reference they have.
void CodegenFunc::narrow(Sink& sink, Type ty) {
  if (CodegenModule::is_concrete(ty)) sink.ref_cast(module_.gen_ty(ty));
}

Gen<Type> CodegenFunc::gen_load(Sink& sink, bc::LocalIdx local,
                                std::span<const bc::ProjectionElem> elems) {
  Type current = function_.locals->value(local).ty;
  // The local of the newest waiting statement: its rvalue is generated here once instead of a
  // local.get, and the local is marked consumed.
  if (!forwarded_.empty() && forwarded_.back()->place.local() == local) {
    const bc::Statement& forwarded = *forwarded_.back();
    forwarded_.pop_back();
    consumed_.push_back(local);
    if (auto ok = gen_rvalue(sink, forwarded.rvalue, current); !ok)
      return std::unexpected(ok.error());
  } else if (elems.empty() && current.is_unit()) {
    // A bare unit local: unit stores are dropped, so the shared unit is pushed instead of the
    // local.
    push_unit(sink);
    return current;
  } else {
    // A consumed local was never stored, so a local.get here would not read the forwarded value.
    if (std::ranges::find(consumed_, local) != consumed_.end()) panic("forwarded value read twice");
    sink.local_get(local);
  }
  // Parameters arrive with their abstract types.
  if (local < function_.num_params) narrow(sink, current);
  // Each element reads from the current object and narrows the result to the element's type, so
  // the next element sees the concrete type.
  for (const auto& elem : elems) {
    if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&elem.kind)) {
      if (!current.is<kind::Tuple>() && !current.is<kind::Struct>())
        panic(current->debug() + " is not a tuple");
      sink.struct_get(module_.struct_ty_idx(current),
                      narrow_index(field->index, "field index > u32::MAX"));
    } else {
      const auto& index = std::get<bc::ProjectionElem::ArrayIndex>(elem.kind);
      if (auto ok = gen_operand(sink, index.index); !ok) return std::unexpected(ok.error());
      sink.array_get(module_.array_ty_idx(current));
    }
    current = elem.ty();
    narrow(sink, current);
  }
  return current;
}

Gen<void> CodegenFunc::gen_operand(Sink& sink, const bc::Operand& operand) {
  if (const bc::Place* place = operand.as_place()) {
    auto ty = gen_load(sink, place->local(), place->projection());
    if (!ty) return std::unexpected(ty.error());
    return {};
  }
  if (const ast::Const* constant = operand.as_const()) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // Bools are the i32 words 1 and 0, ints are i32 and floats f32; any other constant is a
          // string, allocated at run time.
          if constexpr (std::is_same_v<V, bool>)
            sink.i32_const(v ? 1 : 0);
          else if constexpr (std::is_same_v<V, std::int32_t>)
            sink.i32_const(v);
          else if constexpr (std::is_same_v<V, float>)
            sink.f32_const(v);
          else
            gen_string(sink, v);
        },
        constant->value);
    return {};
  }
  const auto& func = std::get<bc::Operand::Func>(operand.kind);
  return gen_closure(sink, func.f, {});
}

void CodegenFunc::gen_string(Sink& sink, std::string_view text) {
  // The text is laid in the module's memory; alloc_string gets the unit as environment, then
  // offset and length, so "hi" placed at 16 pushes unit, 16, 2.
  uint32_t offset = module_.place_string(text);
  push_unit(sink);
  sink.i32_const(static_cast<int32_t>(offset));
  sink.i32_const(static_cast<int32_t>(text.size()));
  call_stdlib(sink, "alloc_string");
}

void CodegenFunc::call_stdlib(Sink& sink, const char* name) {
  auto index = module_.func_index(Symbol::new_(name));
  if (!index) no_entry(name, "the module's functions");
  sink.call(*index);
}

Gen<void> CodegenFunc::gen_operands(Sink& sink, std::span<const bc::Operand> operands) {
  // Stops at the first failure, leaving part of the code on the sink; the caller then gives up on
  // the whole function.
  for (const auto& operand : operands)
    if (auto ok = gen_operand(sink, operand); !ok) return ok;
  return {};
}

Gen<void> CodegenFunc::gen_rvalue(Sink& sink, const bc::Rvalue& rvalue, Type dest) {
  return std::visit(
      [&](const auto& r) -> Gen<void> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, bc::Operand>)
          return gen_operand(sink, r);
        else if constexpr (std::is_same_v<R, bc::Rvalue::Cast>)
          return gen_cast(sink, r);
        else if constexpr (std::is_same_v<R, bc::Rvalue::Closure>)
          return gen_closure(sink, r.f, r.env);
        else if constexpr (std::is_same_v<R, bc::Rvalue::Alloc>)
          return gen_alloc(sink, r, dest);
        else if constexpr (std::is_same_v<R, bc::Rvalue::Binop>)
          return gen_binop(sink, r);
        else if constexpr (std::is_same_v<R, bc::Rvalue::Call>)
          return gen_call(sink, r);
        else
          return gen_method_call(sink, r, dest);
      },
      rvalue.kind);
}

Gen<void> CodegenFunc::gen_cast(Sink& sink, const bc::Rvalue::Cast& cast) {
  Type from = cast.op.ty();
  // Int to float converts as signed; every other cast except struct to interface has no
  // translation.
  if (from.is<kind::Int>() && cast.ty.is<kind::Float>()) {
    if (auto ok = gen_operand(sink, cast.op); !ok) return ok;
    sink.op(Op::F32ConvertI32S);
    return {};
  }
  const auto* strukt = from.as<kind::Struct>();
  const auto* interface = cast.ty.as<kind::Interface>();
  if (strukt == nullptr || interface == nullptr)
    return std::unexpected("cast " + type_text(from) + " as " + type_text(cast.ty));
  // The interface value: the object and a method table of the impl's functions.
  if (auto ok = gen_operand(sink, cast.op); !ok) return ok;
  // One ref.func per method, in method_table order; each needs declare_func_ref, because the
  // engine accepts ref.func only for declared functions.
  const auto& methods = module_.method_table(interface->name, strukt->name);
  for (Symbol method : methods) {
    auto index = module_.func_index(method);
    if (!index) return std::unexpected(not_known(method));
    module_.declare_func_ref(*index);
    sink.ref_func(*index);
  }
  // The table's type depends only on its slot count; the interface's struct then takes the object
  // and the table from the stack, in that order.
  sink.struct_new(module_.method_table_ty_idx(methods.size()));
  sink.struct_new(module_.struct_ty_idx(cast.ty));
  return {};
}

Gen<void> CodegenFunc::gen_closure(Sink& sink, Symbol f, std::span<const bc::Operand> env) {
  auto index = module_.func_index(f);
  if (!index) return std::unexpected(not_known(f));
  module_.declare_func_ref(*index);
  // The closure struct takes the function reference and then the environment; an empty environment
  // is the unit, and any other is a tuple struct of the operands' types.
  sink.ref_func(*index);
  if (env.empty()) {
    push_unit(sink);
  } else {
    std::vector<Type> types;
    for (const auto& operand : env)
      types.push_back(operand.ty());
    if (auto ok = gen_operands(sink, env); !ok) return ok;
    sink.struct_new(module_.struct_ty_idx(Type::tuple(std::move(types))));
  }
  sink.struct_new(module_.closure_ty_idx());
  return {};
}

Gen<void> CodegenFunc::gen_alloc(Sink& sink, const bc::Rvalue::Alloc& alloc, Type dest) {
  if (const auto* copy = std::get_if<bc::AllocArgs::Copy>(&alloc.args.kind)) {
    if (auto ok = gen_operand(sink, copy->value); !ok) return ok;
    if (auto ok = gen_operand(sink, copy->len); !ok) return ok;
    sink.array_new(module_.array_ty_idx(dest));
    return {};
  }
  const auto& ops = std::get<bc::AllocArgs::Lit>(alloc.args.kind).ops;
  // An empty tuple or struct is the shared unit, never a new object, which is why gen_same can
  // compare such values without looking at them.
  if (ops.empty() && alloc.kind != bc::AllocKind::Array) {
    push_unit(sink);
    return {};
  }
  // Longer literals go through gen_long_array, so array.new_fixed is emitted only for up to
  // kMaxFixedElements elements.
  if (alloc.kind == bc::AllocKind::Array && ops.size() > wasm::kMaxFixedElements)
    return gen_long_array(sink, ops, dest);
  if (auto ok = gen_operands(sink, ops); !ok) return ok;
  switch (alloc.kind) {
  case bc::AllocKind::Tuple:
    // A tuple literal must target a tuple type; struct.new then takes the operands as fields in
    // order.
    if (!dest.is<kind::Tuple>()) panic(dest->debug() + " is not a tuple");
    [[fallthrough]];
  case bc::AllocKind::Struct: sink.struct_new(module_.struct_ty_idx(dest)); return {};
  case bc::AllocKind::Array:
    sink.array_new_fixed(module_.array_ty_idx(dest), narrow_index(ops.size(), "length > u32::MAX"));
    return {};
  }
  unreachable();
}

Gen<void> CodegenFunc::gen_long_array(Sink& sink, std::span<const bc::Operand> elements,
                                      Type dest) {
  uint32_t type = module_.array_ty_idx(dest);
  // The array is made at full length with default elements and kept in a scratch local; each
  // element is then stored by index, so 3 elements give three rounds of local.get, i32.const i,
  // element, array.set.
  uint32_t array = scratch(module_.gen_ty(dest));
  uint32_t length = narrow_index(elements.size(), "length > u32::MAX");
  sink.i32_const(static_cast<int32_t>(length));
  sink.array_new_default(type);
  sink.local_set(array);
  for (uint32_t i = 0; i < length; ++i) {
    sink.local_get(array);
    sink.i32_const(static_cast<int32_t>(i));
    if (auto ok = gen_operand(sink, elements[i]); !ok) return ok;
    sink.array_set(type);
  }
  sink.local_get(array);
  return {};
}

Gen<void> CodegenFunc::gen_binop(Sink& sink, const bc::Rvalue::Binop& binop) {
  // The left operand's type chooses the path: Concat calls the stdlib, an op_helper helper is
  // called with both operands, a scalar instruction is emitted inline, and anything else goes to
  // gen_same.
  Type ty = binop.left.ty();
  if (binop.op == Binop::Concat) {
    if (!ty.is<kind::String>()) panic(ty->debug() + " is not a string");
    push_unit(sink);
    if (auto ok = gen_operand(sink, binop.left); !ok) return ok;
    if (auto ok = gen_operand(sink, binop.right); !ok) return ok;
    call_stdlib(sink, "concat_string");
    return {};
  }
  if (const OpHelper* helper = op_helper(binop.op, ty)) {
    if (auto ok = gen_operand(sink, binop.left); !ok) return ok;
    if (auto ok = gen_operand(sink, binop.right); !ok) return ok;
    sink.call(module_.op_helper_index(*helper));
    return {};
  }
  auto instruction = scalar_op(binop.op, ty);
  if (!instruction) return gen_same(sink, binop);
  if (auto ok = gen_operand(sink, binop.left); !ok) return ok;
  if (binop.op == Binop::Div && ty.is<kind::Int>()) return gen_int_div(sink, binop.right);
  if (auto ok = gen_operand(sink, binop.right); !ok) return ok;
  sink.op(*instruction);
  return {};
}

// Objects compare by identity; every value of an empty tuple or struct is the
// unit value, whichever tier made it.
Gen<void> CodegenFunc::gen_same(Sink& sink, const bc::Rvalue::Binop& binop) {
  Type ty = binop.left.ty();
  // Only operators that take operands of any type are handled; for the rest the operator and type
  // are returned as the reason.
  if (ast::binop_info(binop.op).operands != ast::BinopOperands::Any)
    return std::unexpected(std::string("operator ") + ast::binop_name(binop.op) + " on " +
                           type_text(ty));
  // Operands are generated even when the answer is constant, so any forwarded value among them is
  // consumed.
  if (auto ok = gen_operand(sink, binop.left); !ok) return ok;
  if (auto ok = gen_operand(sink, binop.right); !ok) return ok;
  // Values of a unit-only type are all the unit: Eq gives 1 and the other operators give 0,
  // without comparing.
  if (module_.unit_only(ty)) {
    sink.drop();
    sink.drop();
    sink.i32_const(binop.op == Binop::Eq ? 1 : 0);
    return {};
  }
  sink.op(Op::RefEq);
  if (binop.op == Binop::Neq) sink.op(Op::I32Eqz);
  return {};
}

Gen<void> CodegenFunc::gen_int_div(Sink& sink, const bc::Operand& divisor) {
  // The engine traps on the smallest int divided by -1; the quotient is the
  // wrapped negation. The divisor is a pure operand, read twice.
  if (const ast::Const* c = divisor.as_const(); c && std::get<std::int32_t>(c->value) != -1) {
    // A constant other than -1 cannot meet that case, so it is pushed and divided directly.
    sink.i32_const(std::get<std::int32_t>(c->value));
    sink.op(Op::I32DivS);
    return {};
  }
  // The dividend waits in a scratch i32 while the divisor is tested: -1 gives 0 - dividend, so 7 /
  // -1 is -7 and the smallest int wraps to itself; any other divisor is loaded again for
  // i32.div_s.
  uint32_t dividend = scratch(ValType::i32());
  sink.local_set(dividend);
  if (auto ok = gen_operand(sink, divisor); !ok) return ok;
  sink.i32_const(-1);
  sink.op(Op::I32Eq);
  sink.if_(ValType::i32());
  sink.i32_const(0);
  sink.local_get(dividend);
  sink.op(Op::I32Sub);
  sink.else_();
  sink.local_get(dividend);
  if (auto ok = gen_operand(sink, divisor); !ok) return ok;
  sink.op(Op::I32DivS);
  sink.end();
  return {};
}

Gen<void> CodegenFunc::gen_call(Sink& sink, const bc::Rvalue::Call& call) {
  Type callee = call.f.ty();
  const auto* func = callee.as<kind::Func>();
  if (func == nullptr) panic(callee->debug() + " is not a function");
  uint32_t closure = module_.closure_ty_idx();
  // The closure is loaded twice: its environment becomes the first argument ahead of the call's
  // arguments, and its function reference is the callee.
  if (auto ok = gen_operand(sink, call.f); !ok) return ok;
  sink.struct_get(closure, bc::kClosureEnv);
  if (auto ok = gen_operands(sink, call.args); !ok) return ok;
  if (auto ok = gen_operand(sink, call.f); !ok) return ok;
  sink.struct_get(closure, bc::kClosureFunc);
  call_function_ref(sink, *func);
  return {};
}

// A result that the signature declares as Self is the receiver's struct,
// which the destination's type names.
Gen<void> CodegenFunc::gen_method_call(Sink& sink, const bc::Rvalue::MethodCall& call, Type dest) {
  Type receiver = call.receiver.ty();
  const auto* interface = receiver.as<kind::Interface>();
  if (interface == nullptr) panic(receiver->debug() + " is not an interface");
  const auto& sigs = module_.interface_sigs(interface->name);
  if (call.method >= sigs.size()) panic("no method in slot " + std::to_string(call.method));
  uint32_t pair = module_.struct_ty_idx(receiver);
  uint32_t table = module_.method_table_ty_idx(sigs.size());
  // The environment, the object, the arguments; then the table's slot.
  push_unit(sink);
  if (auto ok = gen_operand(sink, call.receiver); !ok) return ok;
  sink.struct_get(pair, bc::kInterfaceObject);
  if (auto ok = gen_operands(sink, call.args); !ok) return ok;
  if (auto ok = gen_operand(sink, call.receiver); !ok) return ok;
  sink.struct_get(pair, bc::kInterfaceTable);
  // The table field is cast to the struct type of a table with as many slots as the interface has
  // signatures, and slot `method` is then read.
  sink.ref_cast(ValType::ref(wasm::HeapType::index(table), false));
  sink.struct_get(table, static_cast<uint32_t>(call.method));
  const auto* sig = sigs[call.method].sig.as<kind::Func>();
  if (sig == nullptr) panic(sigs[call.method].sig->debug() + " is not a function");
  call_function_ref(sink, *sig);
  if (sig->output.is<kind::Self_>()) narrow(sink, dest);
  return {};
}

void CodegenFunc::call_function_ref(Sink& sink, const kind::Func& func) {
  // Every function reference takes the environment as a struct reference first, then the
  // translated inputs; the reference is cast to that function type before call_ref, and the result
  // is narrowed to the declared output.
  std::vector<ValType> params{wasm::kStructRef};
  for (Type input : func.inputs)
    params.push_back(translate_ty(input));
  uint32_t type = module_.gen_func_ty(params, func.output);
  sink.ref_cast(ValType::ref(wasm::HeapType::index(type), false));
  sink.call_ref(type);
  narrow(sink, func.output);
}

} // namespace orvel::rt
