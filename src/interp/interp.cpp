#include "interp/interp.h"

#include <limits>
#include <sstream>

#include "interp/ops.h"
#include "rt/convert.h"
#include "utils/panic.h"
#include "utils/small_vec.h"
#include "wasm/trap.h"

namespace orvel::rt {

using wasm::Val;
using wasm::ValVec;

namespace {

// What a place resolves to.
namespace mem {
struct Local {
  bc::LocalIdx local;
};
struct Field {
  wasm::StructRef object;
  std::uint32_t index;
};
struct Element {
  wasm::ArrayRef array;
  std::uint32_t index;
};
// Element `index` of stack allocation `alloc` of the frame.
struct Stack {
  std::uint32_t alloc;
  std::uint32_t index;
};
} // namespace mem
using MemPlace = std::variant<mem::Local, mem::Field, mem::Element, mem::Stack>;

// Values gathered for a call or an allocation: on the native stack, which the
// collector scans, while they are few.
using Gathered = utils::SmallVec<wasm::Val, 8, wasm::TracedAllocator<wasm::Val>>;

std::span<const wasm::Val> values(const Gathered& gathered) {
  return {gathered.begin(), gathered.end()};
}

// One activation of an interpreted function.
class Frame {
public:
  Frame(const BytecodeFunc& func, const Runtime& rt, wasm::Caller& caller,
        std::span<const wasm::Val> args);
  ~Frame() { frames_.pop(mark_); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Runs to the first Return.
  Result<wasm::Val> eval();
  // The rvalue of `step`'s statement; `dest` is the type of the place the
  // value is stored into.
  Result<wasm::Val> eval_rvalue(const Step& step, Type dest);
  Result<wasm::Val> eval_operand(const bc::Operand& operand);
  Result<MemPlace> resolve_place(bc::Place place);
  Result<wasm::Val> eval_mem_place(const MemPlace& place);
  Result<wasm::StructRef> struct_ref(wasm::Val value);
  Result<wasm::Func> func_ref(wasm::Val value);

private:
  // A decoded step; false when its operands are not of the expected form, so
  // the statement must run through the general path (which reports why).
  bool run_decoded(const Step& step);
  // The value of a decoded operand; null for an absent local.
  const wasm::Val* step_operand(const StepOperand& operand) const;
  std::optional<std::uint32_t> step_index(const StepOperand& operand) const;
  // Stores into a local; true.
  bool set_local(bc::LocalIdx local, wasm::Val value);
  // The element `index` of the stack entry `handle`, when both exist.
  wasm::Val* stack_element(wasm::Val handle, std::uint32_t index);
  // Element (or field, unless `element`) `index` of the stack entry, array or
  // struct `object`; none or false when there is none or it cannot be read or
  // set. Reads learn the kind of the slots of the object's type into `cache`.
  std::optional<wasm::Val> read_part(wasm::Val object, bool element, std::uint32_t index,
                                     SlotCache& cache);
  bool write_part(wasm::Val object, bool element, std::uint32_t index, wasm::Val value);
  Result<void> run_statement(const Step& step);
  // A decoded call: the general path when a local it reads is absent.
  Result<void> run_call(const Step& step);
  Result<void> store_value(const MemPlace& place, wasm::Val value);
  Result<MemPlace> project(const MemPlace& base, const bc::ProjectionElem& elem);
  Result<wasm::Val> eval_cast(const bc::Rvalue::Cast& cast);
  Result<wasm::Val> eval_closure(Symbol f, std::span<const bc::Operand> env);
  Result<wasm::Val> eval_alloc(const bc::Rvalue::Alloc& alloc, Type dest,
                               std::uint32_t site = Step::kFreshEntry);
  // A stack entry for an allocation at `site`, and its handle.
  std::pair<wasm::ValVec*, std::int32_t> stack_entry(std::uint32_t site);
  // A heap tuple, struct or array of `values`.
  Result<wasm::Val> allocate(bc::AllocKind kind, std::span<const wasm::Val> values, Type dest);
  // `unit_operands`: both operands are empty tuples or structs.
  Result<wasm::Val> eval_binop(const bc::Rvalue::Binop& binop, bool unit_operands);
  Result<wasm::Val> eval_call(const bc::Rvalue::Call& call);
  // Calls the function of closure `callee` with its environment as `args[0]`
  // and the arguments after it; `cache` as read_bound_func's.
  Result<wasm::Val> call_closure(wasm::Val callee, Gathered& args, SlotCache& cache);
  // Calls `f` with `args`, as the engine would: an interpreted function is
  // entered directly, after the engine's checks.
  Result<wasm::Val> call_function(wasm::Func f, std::span<const wasm::Val> args);
  // The error of a call of `callee`, which is not a closure.
  [[gnu::cold, gnu::noinline]] wasm::Error not_a_closure(wasm::Val callee);
  Result<wasm::Val> eval_method_call(const bc::Rvalue::MethodCall& call);
  // Evaluates `operands` in order into `out` after the values it holds.
  Result<void> eval_operands(std::span<const bc::Operand> operands, Gathered& out);
  // A failure of the program: stored as the pending panic message.
  wasm::Error program_failure(std::string message) const;

  const BytecodeFunc& func_;
  const bc::Function& function_;
  const Runtime& rt_;
  wasm::Caller& caller_;
  FrameStack& frames_;
  FrameStack::Mark mark_;
  wasm::Val* locals_;
  std::uint8_t* present_;
  std::vector<wasm::ValVec> stack_;
  std::vector<std::int32_t> site_entries_; // by reusing site: its entry, or -1
  CoverageHandle coverage_;
  wasm::Val unit_;
};

template <typename... F> struct Overloaded : F... { using F::operator()...; };

Result<std::uint32_t> read_index(Result<Val> value) {
  if (!value) return std::unexpected(value.error());
  auto index = read_i32(*value);
  if (!index) return std::unexpected(index.error());
  if (*index < 0) return std::unexpected(error("negative array index"));
  return static_cast<std::uint32_t>(*index);
}

// The index of an element of an array of `length` elements, on the heap or
// the stack alike: "negative array index" below zero, the engine's
// out-of-bounds trap past the end.
Result<std::uint32_t> element_index(Result<Val> value, std::size_t length) {
  auto index = read_index(std::move(value));
  if (index && *index >= length)
    return std::unexpected(wasm::trap_error(wasm::Trap::ArrayOutOfBounds));
  return index;
}

// Identity of two references (or equality of two stack handles).
bool same_object(Val a, Val b) {
  return a.kind() == b.kind() && a.slot().bits == b.slot().bits;
}

} // namespace

BytecodeFunc::BytecodeFunc(bc::Function function, const tir::Tcx& tcx, FrameStack& frames,
                           BorrowCell<Metrics>& metrics)
    : function_(std::move(function)), result_(translate_ty(function_.ret_ty)), frames_(frames),
      metrics_(metrics) {
  for (bc::LocalIdx i = 0; i < function_.num_params; ++i)
    params_.emplace_back(translate_ty(function_.locals->value(i).ty));
  auto decoded = decode_steps(function_, tcx.globals.structs);
  steps_ = std::move(decoded.blocks);
  reusing_sites_ = decoded.reusing_sites;
  locals_count_ = function_.locals->size();
}

void BytecodeFunc::no_block(bc::BasicBlockIdx block) {
  panic("no basic block bb" + std::to_string(block));
}

Type BytecodeFunc::src_type() const {
  unreachable();
}

Type BytecodeFunc::rt_type() const {
  std::vector<Type> inputs;
  for (bc::LocalIdx i = 0; i < function_.num_params; ++i)
    inputs.push_back(function_.locals->value(i).ty);
  return Type::func(std::move(inputs), function_.ret_ty);
}

// Inlined into the activation, its one user.
[[gnu::always_inline]] inline Frame::Frame(const BytecodeFunc& func, const Runtime& rt,
                                           wasm::Caller& caller, std::span<const Val> args)
    : func_(func), function_(func.function()), rt_(rt), caller_(caller), frames_(func.frames()),
      coverage_(func.coverage()), unit_(rt.unit()) {
  std::size_t count = func.locals_count();
  mark_ = frames_.push(count, locals_, present_);
  for (std::size_t i = 0; i < args.size() && i < count; ++i) {
    locals_[i] = Val::copy_of(args[i]);
    present_[i] = 1;
  }
}

namespace {

// One activation of `func`: the body of every interpreted call. Inlined into
// both callers, the engine's and interpreted code's: the call would cost as
// much as its own work.
[[gnu::always_inline]] inline Result<Val> activate(const BytecodeFunc& func, const Runtime& rt,
                                                   wasm::Caller& caller,
                                                   std::span<const Val> args) {
  // Each activation is one level of the engine's call depth, whoever calls.
  wasm::HostCallLevel level(caller.store());
  if (!level.entered()) [[unlikely]]
    return std::unexpected(wasm::trap_error(wasm::Trap::StackExhausted));
  // The second interpreted call compiles the function; this call and calls
  // through references taken earlier still run here.
  if (!rt.disable_jit()) {
    const bc::Function& function = func.function();
    bool second = rt.metrics_mut()->register_call(function.name);
    if (second) {
      if (auto compiled = rt.jit(function, caller.store()); !compiled)
        return std::unexpected(compiled.error());
    }
  }
  Frame frame(func, rt, caller, args);
  return frame.eval();
}

} // namespace

Result<Val> BytecodeFunc::call(const Runtime& rt, wasm::Caller& caller,
                               std::span<const Val> args) const {
  return activate(*this, rt, caller, args);
}

bool BytecodeFunc::accepts(std::span<const Val> args) const {
  if (args.size() != params_.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!params_[i].matches(args[i])) return false;
  return true;
}

// An interpreted callee's type is the one register_function made of its
// rt_type(): the engine's checks run only where the quick ones fail, to say
// why. Inlined into both kinds of call, which then make one native call per
// interpreted one.
[[gnu::always_inline]] inline Result<Val> Frame::call_function(wasm::Func f,
                                                               std::span<const Val> args) {
  const BytecodeFunc* callee = interpreted(f);
  if (callee == nullptr) return rt_.call(caller_.store(), f, args);
  if (!callee->accepts(args)) [[unlikely]] {
    if (auto ok = f.check_args(args); !ok) return std::unexpected(ok.error());
  }
  wasm::Caller caller(caller_.store(), nullptr);
  auto value = activate(*callee, rt_, caller, args);
  if (!value) return value;
  if (auto failure = rt_.pending_failure()) return std::unexpected(*failure);
  if (!callee->returns(*value)) [[unlikely]] {
    if (auto ok = wasm::check_host_results(f.type(), std::span(&*value, 1)); !ok)
      return std::unexpected(ok.error());
  }
  return Val::copy_of(*value);
}

wasm::Error Frame::program_failure(std::string message) const {
  rt_.set_panic(message);
  return error("function panicked with error: " + message);
}

const Val* Frame::step_operand(const StepOperand& operand) const {
  if (!operand.is_local) return &operand.value;
  return present_[operand.local] ? &locals_[operand.local] : nullptr;
}

bool Frame::set_local(bc::LocalIdx local, Val value) {
  locals_[local] = value;
  present_[local] = 1;
  return true;
}

Val* Frame::stack_element(Val handle, std::uint32_t index) {
  if (handle.slot().i32 < 0) return nullptr;
  auto entry = static_cast<std::size_t>(handle.slot().i32);
  if (entry >= stack_.size() || index >= stack_[entry].size()) return nullptr;
  return &stack_[entry][index];
}

// Inlined into the main loop, its one caller.
[[gnu::always_inline]] inline std::optional<Val>
Frame::read_part(Val object, bool element, std::uint32_t index, SlotCache& cache) {
  if (object.kind() == Val::Kind::I32) {
    const Val* slot = stack_element(object, index);
    if (slot == nullptr) return std::nullopt;
    return *slot;
  }
  return element ? wasm::read_element(object, index, cache)
                 : wasm::read_field(object, index, cache);
}

bool Frame::write_part(Val object, bool element, std::uint32_t index, Val value) {
  if (object.kind() == Val::Kind::I32) {
    Val* slot = stack_element(object, index);
    if (slot != nullptr) *slot = value;
    return slot != nullptr;
  }
  if (object.kind() != Val::Kind::AnyRef || object.is_null()) return false;
  wasm::AnyRef ref = *object.anyref();
  if (element) {
    auto array = wasm::as_array(ref);
    return array && array->set(index, value);
  }
  auto strukt = wasm::as_struct(ref);
  return strukt && strukt->set(index, value);
}

// A non-negative i32 index.
std::optional<std::uint32_t> Frame::step_index(const StepOperand& operand) const {
  const Val* index = step_operand(operand);
  if (index == nullptr || index->kind() != Val::Kind::I32 || index->slot().i32 < 0)
    return std::nullopt;
  return static_cast<std::uint32_t>(index->slot().i32);
}

// Inlined into the main loop: the call would cost as much as most steps.
[[gnu::always_inline]] inline bool Frame::run_decoded(const Step& step) {
  using Kind = Val::Kind;
  switch (step.kind) {
  case Step::Kind::Move: {
    const Val* a = step_operand(step.a);
    return a && set_local(step.dest, Val::copy_of(*a));
  }
  case Step::Kind::IntOp:
  case Step::Kind::IntDivOp: {
    const Val *a = step_operand(step.a), *b = step_operand(step.b);
    if (!a || !b || a->kind() != Kind::I32 || b->kind() != Kind::I32) return false;
    std::int32_t x = a->slot().i32, y = b->slot().i32;
    if (step.kind == Step::Kind::IntOp)
      return set_local(step.dest, Val::i32(int_total(step.op, x, y)));
    return y != 0 && set_local(step.dest, Val::i32(step.op == ast::Binop::Div ? int_div(x, y)
                                                                              : int_rem(x, y)));
  }
  case Step::Kind::FloatOp: {
    const Val *a = step_operand(step.a), *b = step_operand(step.b);
    if (!a || !b || a->kind() != Kind::F32 || b->kind() != Kind::F32) return false;
    float x = a->slot().f32, y = b->slot().f32;
    if (is_comparison(step.op)) return set_local(step.dest, Val::i32(float_compare(step.op, x, y)));
    return set_local(step.dest, Val::f32(float_arith(step.op, x, y)));
  }
  case Step::Kind::IntToFloat: {
    const Val* a = step_operand(step.a);
    return a && a->kind() == Kind::I32 &&
           set_local(step.dest, Val::f32(static_cast<float>(a->slot().i32)));
  }
  case Step::Kind::Load:
  case Step::Kind::Field: {
    bool element = step.kind == Step::Kind::Load;
    const Val* object = step_operand(step.a);
    auto index = element ? step_index(step.b) : std::optional(step.field);
    if (!object || !index) return false;
    // Stack entries, the common case of optimised code, without read_part's call.
    if (object->kind() == Kind::I32) {
      const Val* slot = stack_element(Val::copy_of(*object), *index);
      return slot && set_local(step.dest, Val::copy_of(*slot));
    }
    auto part = read_part(Val::copy_of(*object), element, *index, step.cache);
    return part && set_local(step.dest, Val::copy_of(*part));
  }
  case Step::Kind::Store:
  case Step::Kind::StoreField: {
    bool element = step.kind == Step::Kind::Store;
    const Val* value = step_operand(step.a);
    auto index = element ? step_index(step.b) : std::optional(step.field);
    return value && index && present_[step.dest] &&
           write_part(Val::copy_of(locals_[step.dest]), element, *index, Val::copy_of(*value));
  }
  case Step::Kind::Unit: return set_local(step.dest, unit_);
  case Step::Kind::Call:
  case Step::Kind::General: return false;
  }
  return false;
}

Result<void> Frame::run_statement(const Step& step) {
  const bc::Statement& statement = *step.statement;
  Type dest = statement.place.ty();
  auto value =
      step.site == Step::kFreshEntry
          ? eval_rvalue(step, dest)
          : eval_alloc(std::get<bc::Rvalue::Alloc>(statement.rvalue.kind), dest, step.site);
  if (!value) return std::unexpected(value.error());
  auto place = resolve_place(statement.place);
  if (!place) return std::unexpected(place.error());
  return store_value(*place, *value);
}

// Inlined into both kinds of call: the call would cost as much as the checks.
[[gnu::always_inline]] inline Result<Val> Frame::call_closure(Val callee, Gathered& args,
                                                              SlotCache& cache) {
  auto closure = wasm::read_bound_func(callee, cache);
  if (!closure) [[unlikely]]
    return std::unexpected(not_a_closure(callee));
  args[0] = closure->arg;
  return call_function(closure->func, values(args));
}

wasm::Error Frame::not_a_closure(Val callee) {
  auto closure = struct_ref(callee);
  if (!closure) return closure.error();
  auto field0 = closure->get(0);
  if (!field0) return field0.error();
  auto func = func_ref(*field0);
  if (!func) return func.error();
  auto env = closure->get(1);
  if (!env) return env.error();
  unreachable();
}

Result<void> Frame::run_call(const Step& step) {
  const Val* callee = step_operand(step.a);
  if (callee == nullptr) return run_statement(step);
  Gathered args(1);
  for (const auto& operand : step.args) {
    const Val* value = step_operand(operand);
    if (value == nullptr) return run_statement(step);
    args.push_back(Val::copy_of(*value));
  }
  auto result = call_closure(Val::copy_of(*callee), args, step.cache);
  if (!result) return std::unexpected(result.error());
  set_local(step.dest, Val::copy_of(*result));
  return {};
}

Result<Val> Frame::eval() {
  // The frame's first step creates the set.
  const BlockSteps* code = &func_.steps(0);
  for (;;) {
    // Control enters a block at its first location and leaves it at its last,
    // so a block whose terminator is covered is covered throughout.
    const bool record = !coverage_.contains(code->last);
    bc::LocationIdx location = code->base;
    for (const Step& step : code->steps) {
      if (record) coverage_.insert(location++);
      if (run_decoded(step)) continue;
      auto ok = step.kind == Step::Kind::Call ? run_call(step) : run_statement(step);
      if (!ok) return std::unexpected(ok.error());
    }
    if (record) coverage_.insert(code->last);
    const Exit& exit = code->exit;
    switch (exit.kind) {
    case Exit::Kind::Jump: code = &func_.steps(exit.next_steps, exit.next); continue;
    case Exit::Kind::Branch:
      if (present_[exit.cond]) {
        Val cond = locals_[exit.cond];
        if (cond.kind() == Val::Kind::I32 && (cond.slot().i32 == 0 || cond.slot().i32 == 1)) {
          code = cond.slot().i32 ? &func_.steps(exit.next_steps, exit.next)
                                 : &func_.steps(exit.other_steps, exit.other);
          continue;
        }
      }
      break;
    case Exit::Kind::Return:
      if (const Val* value = step_operand(exit.value)) return Val::copy_of(*value);
      break;
    case Exit::Kind::General: break;
    }
    const auto& kind = code->block->terminator.kind;
    if (const auto* ret = std::get_if<bc::Terminator::Return>(&kind)) return eval_operand(ret->op);
    if (const auto* jump = std::get_if<bc::Terminator::Jump>(&kind)) {
      code = &func_.steps(jump->target);
      continue;
    }
    const auto& cond_jump = std::get<bc::Terminator::CondJump>(kind);
    auto cond = eval_operand(cond_jump.cond);
    if (!cond) return cond;
    auto flag = read_bool(*cond);
    if (!flag) return std::unexpected(flag.error());
    code = &func_.steps(*flag ? cond_jump.true_ : cond_jump.false_);
  }
}

// Places.

Result<MemPlace> Frame::resolve_place(bc::Place place) {
  MemPlace current = mem::Local{place.local()};
  for (const auto& elem : place.projection()) {
    auto next = project(current, elem);
    if (!next) return next;
    current = *next;
  }
  return current;
}

Result<MemPlace> Frame::project(const MemPlace& base, const bc::ProjectionElem& elem) {
  auto value = eval_mem_place(base);
  if (!value) return std::unexpected(value.error());
  if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&elem.kind)) {
    auto index = static_cast<std::uint32_t>(field->index);
    if (value->kind() == Val::Kind::I32) {
      if (value->i32() < 0) panic("negative stack reference");
      return mem::Stack{static_cast<std::uint32_t>(value->i32()), index};
    }
    if (value->kind() != Val::Kind::AnyRef) return std::unexpected(ice("stack ref is not i32"));
    auto object = struct_ref(*value);
    if (!object) return std::unexpected(object.error());
    return mem::Field{*object, index};
  }
  const auto& array_index = std::get<bc::ProjectionElem::ArrayIndex>(elem.kind);
  if (value->kind() == Val::Kind::I32) {
    std::int32_t alloc = value->i32();
    if (alloc < 0) panic("negative stack reference");
    auto entry = static_cast<std::uint32_t>(alloc);
    // A handle without an entry is reported when the place is read or written.
    auto length = entry < stack_.size() ? stack_[entry].size() : SIZE_MAX;
    auto index = element_index(eval_operand(array_index.index), length);
    if (!index) return std::unexpected(index.error());
    return mem::Stack{entry, *index};
  }
  if (value->kind() != Val::Kind::AnyRef) return std::unexpected(ice("stack ref is not i32"));
  auto ref = value->anyref();
  if (!ref) return std::unexpected(ice("null anyref"));
  auto array = wasm::as_array(*ref);
  if (!array) return std::unexpected(ice("not a arrayref"));
  auto index = element_index(eval_operand(array_index.index), array->len());
  if (!index) return std::unexpected(index.error());
  return mem::Element{*array, *index};
}

Result<Val> Frame::eval_mem_place(const MemPlace& place) {
  return std::visit(
      Overloaded{
          [&](const mem::Local& p) -> Result<Val> {
            if (!present_[p.local])
              return std::unexpected(ice("missing local: x" + std::to_string(p.local)));
            return locals_[p.local];
          },
          [&](const mem::Field& p) -> Result<Val> { return p.object.get(p.index); },
          [&](const mem::Element& p) -> Result<Val> { return p.array.get(p.index); },
          [&](const mem::Stack& p) -> Result<Val> {
            if (p.alloc >= stack_.size())
              return std::unexpected(ice("invalid local idx " + std::to_string(p.alloc)));
            const auto& alloc = stack_[p.alloc];
            if (p.index >= alloc.size())
              return std::unexpected(ice("invalid field " + std::to_string(p.index) +
                                         " for local idx " + std::to_string(p.alloc)));
            return alloc[p.index];
          },
      },
      place);
}

Result<void> Frame::store_value(const MemPlace& place, Val value) {
  return std::visit(Overloaded{
                        [&](const mem::Local& p) -> Result<void> {
                          locals_[p.local] = value;
                          present_[p.local] = true;
                          return {};
                        },
                        [&](const mem::Field& p) -> Result<void> {
                          auto ok = p.object.set(p.index, value);
                          if (!ok)
                            return std::unexpected(context("ICE: failed to set field", ok.error()));
                          return {};
                        },
                        [&](const mem::Element& p) -> Result<void> {
                          auto ok = p.array.set(p.index, value);
                          if (!ok)
                            return std::unexpected(
                                context("ICE: failed to set array index", ok.error()));
                          return {};
                        },
                        [&](const mem::Stack& p) -> Result<void> {
                          if (p.alloc >= stack_.size())
                            return std::unexpected(ice("invalid idx " + std::to_string(p.alloc)));
                          auto& alloc = stack_[p.alloc];
                          if (p.index >= alloc.size())
                            return std::unexpected(ice("invalid field " + std::to_string(p.index)));
                          alloc[p.index] = value;
                          return {};
                        },
                    },
                    place);
}

// Operands and references.

Result<Val> Frame::eval_operand(const bc::Operand& operand) {
  if (const auto* place = operand.as_place()) {
    if (place->projection().empty()) {
      bc::LocalIdx local = place->local();
      if (present_[local]) return Val::copy_of(locals_[local]);
      return eval_mem_place(mem::Local{local});
    }
    auto resolved = resolve_place(*place);
    if (!resolved) return std::unexpected(resolved.error());
    return eval_mem_place(*resolved);
  }
  if (const auto* constant = operand.as_const()) {
    return std::visit(
        Overloaded{
            [](bool b) -> Result<Val> { return Val::i32(b ? 1 : 0); },
            [](std::int32_t i) -> Result<Val> { return Val::i32(i); },
            [](float f) -> Result<Val> { return Val::f32(f); },
            [&](const std::string& s) -> Result<Val> { return new_text(caller_.store(), s); },
        },
        constant->value);
  }
  return eval_closure(std::get<bc::Operand::Func>(operand.kind).f, {});
}

[[gnu::always_inline]] inline Result<wasm::StructRef> Frame::struct_ref(Val value) {
  if (value.kind() != Val::Kind::AnyRef) return std::unexpected(ice("not an anyref"));
  auto ref = value.anyref();
  if (!ref) return std::unexpected(ice("null anyref"));
  auto object = wasm::as_struct(*ref);
  if (!object) return std::unexpected(ice("not a structref"));
  return *object;
}

[[gnu::always_inline]] inline Result<wasm::Func> Frame::func_ref(Val value) {
  if (value.kind() != Val::Kind::FuncRef) return std::unexpected(ice("not a funcref"));
  auto func = value.funcref();
  if (!func) return std::unexpected(ice("funcref null"));
  return *func;
}

// Rvalues.

Result<Val> Frame::eval_rvalue(const Step& step, Type dest) {
  return std::visit(
      Overloaded{
          [&](const bc::Operand& op) { return eval_operand(op); },
          [&](const bc::Rvalue::Cast& cast) { return eval_cast(cast); },
          [&](const bc::Rvalue::Closure& closure) { return eval_closure(closure.f, closure.env); },
          [&](const bc::Rvalue::Alloc& alloc) { return eval_alloc(alloc, dest); },
          [&](const bc::Rvalue::Binop& binop) { return eval_binop(binop, step.unit_operands); },
          [&](const bc::Rvalue::Call& call) { return eval_call(call); },
          [&](const bc::Rvalue::MethodCall& call) { return eval_method_call(call); },
      },
      step.statement->rvalue.kind);
}

Result<void> Frame::eval_operands(std::span<const bc::Operand> operands, Gathered& out) {
  for (const auto& operand : operands) {
    auto value = eval_operand(operand);
    if (!value) return std::unexpected(value.error());
    out.push_back(*value);
  }
  return {};
}

Result<Val> Frame::eval_cast(const bc::Rvalue::Cast& cast) {
  auto value = eval_operand(cast.op);
  if (!value) return value;
  Type from = cast.op.ty();
  if (from.is<kind::Int>() && cast.ty.is<kind::Float>()) {
    auto i = read_i32(*value);
    if (!i) return std::unexpected(i.error());
    return Val::f32(static_cast<float>(*i));
  }
  const auto* strukt = from.as<kind::Struct>();
  const auto* interface = cast.ty.as<kind::Interface>();
  if (strukt == nullptr || interface == nullptr) {
    std::ostringstream text;
    text << "not implemented: cast " << from << " as " << cast.ty;
    panic(text.str());
  }
  auto table = rt_.interface_table(caller_.store(), interface->name, strukt->name);
  if (!table) return table;
  const Val pair[] = {*value, *table};
  return rt_.alloc_tuple(caller_.store(), pair);
}

Result<Val> Frame::eval_closure(Symbol f, std::span<const bc::Operand> env_ops) {
  Gathered env_values(0);
  if (auto ok = eval_operands(env_ops, env_values); !ok) return std::unexpected(ok.error());
  auto env = rt_.alloc_tuple(caller_.store(), values(env_values));
  if (!env) return env;
  const Val pair[] = {Val::funcref(rt_.lookup(f)), *env};
  return rt_.alloc_tuple(caller_.store(), pair);
}

Result<Val> Frame::eval_alloc(const bc::Rvalue::Alloc& alloc, Type dest, std::uint32_t site) {
  Gathered elements(0);
  std::size_t copies = 0;
  Val copied;
  if (const auto* lit = std::get_if<bc::AllocArgs::Lit>(&alloc.args.kind)) {
    // Every empty tuple or struct is the one unit value, on the stack as well.
    if (lit->ops.empty() && alloc.kind != bc::AllocKind::Array) return rt_.unit();
    if (auto ok = eval_operands(lit->ops, elements); !ok) return std::unexpected(ok.error());
  } else {
    const auto& copy = std::get<bc::AllocArgs::Copy>(alloc.args.kind);
    auto value = eval_operand(copy.value);
    if (!value) return value;
    auto len_value = eval_operand(copy.len);
    if (!len_value) return len_value;
    auto len = read_i32(*len_value);
    if (!len) return std::unexpected(len.error());
    if (*len < 0)
      return std::unexpected(program_failure("negative array length: " + std::to_string(*len)));
    if (static_cast<std::uint32_t>(*len) > wasm::kMaxArrayLength)
      return std::unexpected(wasm::trap_error(wasm::Trap::ArrayTooLarge));
    copies = static_cast<std::size_t>(*len);
    copied = *value;
  }
  bool literal = std::holds_alternative<bc::AllocArgs::Lit>(alloc.args.kind);
  if (alloc.loc == bc::AllocLoc::Stack) {
    // A stack entry is no engine struct, yet has the heap's limits.
    if (alloc.kind != bc::AllocKind::Array && elements.size() > kMaxTupleFields)
      return std::unexpected(too_many_fields());
    auto [entry, handle] = stack_entry(site);
    if (literal)
      entry->assign(elements.begin(), elements.end());
    else
      entry->assign(copies, copied);
    return Val::i32(handle);
  }
  if (literal) return allocate(alloc.kind, values(elements), dest);
  ValVec copies_of(copies, copied);
  return allocate(alloc.kind, copies_of, dest);
}

std::pair<ValVec*, std::int32_t> Frame::stack_entry(std::uint32_t site) {
  if (site != Step::kFreshEntry) {
    if (site_entries_.empty()) site_entries_.assign(func_.reusing_sites(), -1);
    if (std::int32_t entry = site_entries_[site]; entry >= 0) return {&stack_[entry], entry};
  }
  if (stack_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    panic("failed to convert usize -> i32");
  auto handle = static_cast<std::int32_t>(stack_.size());
  stack_.emplace_back();
  if (site != Step::kFreshEntry) site_entries_[site] = handle;
  return {&stack_.back(), handle};
}

Result<Val> Frame::allocate(bc::AllocKind kind, std::span<const Val> values, Type dest) {
  if (kind != bc::AllocKind::Array) return rt_.alloc_tuple(caller_.store(), values);
  const auto* array = dest.as<kind::Array>();
  wasm::ValType empty_elem = array ? translate_ty(array->elem) : REFSTRUCT;
  return rt_.alloc_array(caller_.store(), values, empty_elem);
}

Result<Val> Frame::eval_binop(const bc::Rvalue::Binop& binop, bool unit_operands) {
  auto left = eval_operand(binop.left);
  if (!left) return left;
  auto right = eval_operand(binop.right);
  if (!right) return right;
  Type ty = binop.left.ty();
  ast::Binop op = binop.op;
  if (ty.is<kind::Int>()) {
    auto a = read_i32(*left);
    if (!a) return std::unexpected(a.error());
    auto b = read_i32(*right);
    if (!b) return std::unexpected(b.error());
    auto result = int_binop(op, *a, *b);
    if (!result) return std::unexpected(wasm::trap_error(wasm::Trap::DivByZero));
    return Val::i32(*result);
  }
  if (ty.is<kind::Float>()) {
    auto a = read_f32(*left);
    if (!a) return std::unexpected(a.error());
    auto b = read_f32(*right);
    if (!b) return std::unexpected(b.error());
    if (is_comparison(op)) return Val::i32(float_compare(op, *a, *b));
    return Val::f32(float_arith(op, *a, *b));
  }
  if (ty.is<kind::Bool>()) {
    auto a = read_bool(*left);
    if (!a) return std::unexpected(a.error());
    auto b = read_bool(*right);
    if (!b) return std::unexpected(b.error());
    return Val::i32(bool_binop(op, *a, *b));
  }
  if (ty.is<kind::String>()) {
    auto a = read_extern(*left);
    if (!a) return std::unexpected(a.error());
    auto b = read_extern(*right);
    if (!b) return std::unexpected(b.error());
    if (op == ast::Binop::Concat) return concat_texts(caller_.store(), *a, *b);
    return Val::i32(string_compare(op, a->text(), b->text()));
  }
  if (ast::binop_info(op).operands != ast::BinopOperands::Any) unreachable();
  // The unit value is the only value of an empty tuple or struct, whichever
  // tier made the object.
  bool same = unit_operands || same_object(*left, *right);
  return Val::i32(op == ast::Binop::Eq ? same : !same);
}

Result<Val> Frame::eval_call(const bc::Rvalue::Call& call) {
  auto callee = eval_operand(call.f);
  if (!callee) return callee;
  Gathered args(1);
  if (auto ok = eval_operands(call.args, args); !ok) return std::unexpected(ok.error());
  SlotCache cache;
  return call_closure(*callee, args, cache);
}

Result<Val> Frame::eval_method_call(const bc::Rvalue::MethodCall& call) {
  auto receiver = eval_operand(call.receiver);
  if (!receiver) return receiver;
  auto pair = struct_ref(*receiver);
  if (!pair) return std::unexpected(pair.error());
  auto object = pair->get(0);
  if (!object) return object;
  auto table_value = pair->get(1);
  if (!table_value) return table_value;
  Gathered args(2);
  if (auto ok = eval_operands(call.args, args); !ok) return std::unexpected(ok.error());
  args[0] = rt_.unit();
  args[1] = Val::copy_of(*object);
  auto table = struct_ref(*table_value);
  if (!table) return std::unexpected(table.error());
  auto slot = table->get(static_cast<std::uint32_t>(call.method));
  if (!slot) return slot;
  auto func = func_ref(*slot);
  if (!func) return std::unexpected(func.error());
  return call_function(*func, values(args));
}

namespace {

class FrameInterpreter final : public Interpreter {
public:
  std::shared_ptr<const WasmFunc> interpret(const Runtime& rt, bc::Function function) override {
    return std::make_shared<const BytecodeFunc>(std::move(function), rt.tcx(), frames_,
                                                rt.metrics_lock());
  }

private:
  FrameStack frames_;
};

} // namespace

std::unique_ptr<Interpreter> make_interpreter() {
  return std::make_unique<FrameInterpreter>();
}

} // namespace orvel::rt
