#include "interp/interp.h"

#include <limits>
#include <memory>

#include "ast/ops.h"
#include "rt/convert.h"
#include "utils/panic.h"
#include "utils/small_vec.h"
#include "wasm/trap.h"

namespace orvel::rt {

using wasm::Val;
using wasm::ValVec;

namespace {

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

private:
  // A step of a kind that makes no call; false when it fails, or is of
  // another kind.
  bool run_inline(const Step& step);
  // A step of any other kind but Call; the failure of one that runs inline.
  Result<void> run(const Step& step);
  // Why a step that runs inline failed.
  [[gnu::cold, gnu::noinline]] wasm::Error failure(const Step& step);
  // Why reading (or, given `value`, writing) part `index` of the stack entry,
  // array or struct `object` failed.
  [[gnu::cold, gnu::noinline]] wasm::Error part_failure(wasm::Val object, bool element,
                                                        Result<std::uint32_t> index,
                                                        std::optional<wasm::Val> value);

  // The value of a decoded operand; null for an absent local.
  const wasm::Val* step_operand(const StepOperand& operand) const;
  // The same, an absent local being an internal error.
  Result<wasm::Val> value(const StepOperand& operand) const;
  [[gnu::cold, gnu::noinline]] static wasm::Error missing(const StepOperand& operand);
  std::optional<std::uint32_t> step_index(const StepOperand& operand) const;
  // The values of operands a and b.
  Result<std::pair<wasm::Val, wasm::Val>> both(const Step& step) const;
  // Appends the values of `operands` to `out`.
  Result<void> gather(std::span<const StepOperand> operands, Gathered& out) const;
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

  Result<wasm::Val> text_op(const Step& step);
  Result<wasm::Val> to_interface(const Step& step);
  Result<wasm::Val> closure(const Step& step);
  Result<wasm::Val> alloc(const Step& step);
  Result<wasm::Val> alloc_copy(const Step& step);
  // A stack entry for an allocation at `site`, and its handle.
  std::pair<wasm::ValVec*, std::int32_t> stack_entry(std::uint32_t site);
  // A heap tuple, struct or array of `values`; an empty array's elements are
  // of type `empty_elem`.
  Result<wasm::Val> allocate(bc::AllocKind kind, std::span<const wasm::Val> values,
                             wasm::ValType empty_elem);
  // A call step: inlined into the interpreter's loop.
  Result<void> run_call(const Step& step);
  Result<wasm::Val> method_call(const Step& step);
  // Calls the function of closure `callee` with its environment as `args[0]`
  // and the arguments after it; `cache` as read_bound_func's.
  Result<wasm::Val> call_closure(wasm::Val callee, Gathered& args, SlotCache& cache);
  // Calls `f` with `args`, as the engine would: an interpreted function is
  // entered directly, after the engine's checks.
  Result<wasm::Val> call_function(wasm::Func f, std::span<const wasm::Val> args);
  // The error of a call of `callee`, which is not a closure.
  [[gnu::cold, gnu::noinline]] wasm::Error not_a_closure(wasm::Val callee);
  Result<wasm::StructRef> struct_ref(wasm::Val value);
  Result<wasm::Func> func_ref(wasm::Val value);
  // A failure of the program: stored as the pending panic message.
  wasm::Error program_failure(std::string message) const;

  const BytecodeFunc& func_;
  const Runtime& rt_;
  wasm::Caller& caller_;
  FrameStack& frames_;
  FrameStack::Mark mark_;
  wasm::Val* locals_; // frame stack slots, constructed as they are written
  std::uint8_t* present_;
  std::vector<wasm::ValVec> stack_;
  std::vector<std::int32_t> site_entries_; // by reusing site: its entry, or -1
  CoverageHandle coverage_;
  wasm::Val unit_;
};

Result<std::uint32_t> read_index(Result<Val> value) {
  if (!value) return std::unexpected(value.error());
  auto index = read_i32(*value);
  if (!index) return std::unexpected(index.error());
  if (*index < 0) return std::unexpected(error("negative array index"));
  return static_cast<std::uint32_t>(*index);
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
  locals_count_ = decoded.locals;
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
    : func_(func), rt_(rt), caller_(caller), frames_(func.frames()), coverage_(func.coverage()),
      unit_(rt.unit()) {
  std::size_t count = func.locals_count();
  mark_ = frames_.push(count, locals_, present_);
  for (std::size_t i = 0; i < args.size() && i < count; ++i) {
    std::construct_at(locals_ + i, args[i]);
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
  return *value;
}

wasm::Error Frame::program_failure(std::string message) const {
  rt_.set_panic(message);
  return error("function panicked with error: " + message);
}

const Val* Frame::step_operand(const StepOperand& operand) const {
  if (!operand.is_local) return &operand.value;
  return present_[operand.local] ? &locals_[operand.local] : nullptr;
}

wasm::Error Frame::missing(const StepOperand& operand) {
  return ice("missing local: x" + std::to_string(operand.local));
}

[[gnu::always_inline]] inline Result<Val> Frame::value(const StepOperand& operand) const {
  if (const Val* value = step_operand(operand)) [[likely]]
    return *value;
  return std::unexpected(missing(operand));
}

[[gnu::always_inline]] inline Result<void> Frame::gather(std::span<const StepOperand> operands,
                                                         Gathered& out) const {
  for (const auto& operand : operands) {
    const Val* found = step_operand(operand);
    if (found == nullptr) [[unlikely]]
      return std::unexpected(missing(operand));
    out.push_back(*found);
  }
  return {};
}

bool Frame::set_local(bc::LocalIdx local, Val value) {
  std::construct_at(locals_ + local, value);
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
[[gnu::always_inline]] inline bool Frame::run_inline(const Step& step) {
  using Kind = Val::Kind;
  switch (step.kind) {
  case Step::Kind::Move: {
    const Val* a = step_operand(step.a);
    return a && set_local(step.dest, *a);
  }
  case Step::Kind::IntOp:
  case Step::Kind::IntDivOp: {
    const Val *a = step_operand(step.a), *b = step_operand(step.b);
    if (!a || !b || a->kind() != Kind::I32 || b->kind() != Kind::I32) return false;
    std::int32_t x = a->slot().i32, y = b->slot().i32;
    return (step.kind == Step::Kind::IntOp || y != 0) &&
           set_local(step.dest, Val::i32(ast::int_binop(step.op, x, y)));
  }
  case Step::Kind::FloatOp: {
    const Val *a = step_operand(step.a), *b = step_operand(step.b);
    if (!a || !b || a->kind() != Kind::F32 || b->kind() != Kind::F32) return false;
    float x = a->slot().f32, y = b->slot().f32;
    if (ast::is_comparison(step.op))
      return set_local(step.dest, Val::i32(ast::float_compare(step.op, x, y)));
    return set_local(step.dest, Val::f32(ast::float_arith(step.op, x, y)));
  }
  case Step::Kind::FlagOp: {
    const Val *a = step_operand(step.a), *b = step_operand(step.b);
    if (!a || !b || a->kind() != Kind::I32 || b->kind() != Kind::I32) return false;
    auto x = static_cast<std::uint32_t>(a->slot().i32),
         y = static_cast<std::uint32_t>(b->slot().i32);
    return x <= 1 && y <= 1 && set_local(step.dest, Val::i32(ast::bool_binop(step.op, x, y)));
  }
  case Step::Kind::SameOp: {
    const Val *a = step_operand(step.a), *b = step_operand(step.b);
    if (!a || !b) return false;
    // The unit value is the only value of an empty tuple or struct, whichever
    // tier made the object.
    bool same = step.unit_operands || same_object(*a, *b);
    return set_local(step.dest, Val::i32(step.op == ast::Binop::Eq ? same : !same));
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
    auto index = element ? step_index(step.b) : std::optional(step.index);
    if (!object || !index) return false;
    // Stack entries, the common case of optimised code, without read_part's call.
    if (object->kind() == Kind::I32) {
      const Val* slot = stack_element(*object, *index);
      return slot && set_local(step.dest, *slot);
    }
    auto part = read_part(*object, element, *index, step.cache);
    return part && set_local(step.dest, *part);
  }
  case Step::Kind::Store:
  case Step::Kind::StoreField: {
    bool element = step.kind == Step::Kind::Store;
    const Val* value = step_operand(step.a);
    auto index = element ? step_index(step.b) : std::optional(step.index);
    return value && index && present_[step.dest] &&
           write_part(locals_[step.dest], element, *index, *value);
  }
  case Step::Kind::Unit: return set_local(step.dest, unit_);
  default: return false;
  }
}

Result<void> Frame::run(const Step& step) {
  Result<Val> made;
  switch (step.kind) {
  case Step::Kind::Text: made = new_text(caller_.store(), step.text); break;
  case Step::Kind::TextOp: made = text_op(step); break;
  case Step::Kind::ToInterface: made = to_interface(step); break;
  case Step::Kind::Closure: made = closure(step); break;
  case Step::Kind::Alloc: made = alloc(step); break;
  case Step::Kind::AllocCopy: made = alloc_copy(step); break;
  case Step::Kind::MethodCall: made = method_call(step); break;
  default: return std::unexpected(failure(step));
  }
  if (!made) return std::unexpected(made.error());
  set_local(step.dest, *made);
  return {};
}

wasm::Error Frame::failure(const Step& step) {
  auto a = value(step.a);
  if (!a) return a.error();
  switch (step.kind) {
  case Step::Kind::IntOp:
  case Step::Kind::IntDivOp:
  case Step::Kind::FloatOp:
  case Step::Kind::FlagOp:
  case Step::Kind::SameOp: {
    auto operands = both(step);
    if (!operands) return operands.error();
    for (Val v : {operands->first, operands->second}) {
      if (step.kind == Step::Kind::FloatOp) {
        if (auto x = read_f32(v); !x) return x.error();
      } else if (step.kind == Step::Kind::FlagOp) {
        if (auto x = read_bool(v); !x) return x.error();
      } else if (step.kind != Step::Kind::SameOp) {
        if (auto x = read_i32(v); !x) return x.error();
      }
    }
    if (step.kind == Step::Kind::IntDivOp) return wasm::trap_error(wasm::Trap::DivByZero);
    break;
  }
  case Step::Kind::IntToFloat:
    if (auto x = read_i32(*a); !x) return x.error();
    break;
  case Step::Kind::Load: return part_failure(*a, true, read_index(value(step.b)), std::nullopt);
  case Step::Kind::Field: return part_failure(*a, false, step.index, std::nullopt);
  case Step::Kind::Store:
  case Step::Kind::StoreField: {
    auto object = value(StepOperand{.is_local = true, .local = step.dest});
    if (!object) return object.error();
    if (step.kind == Step::Kind::StoreField) return part_failure(*object, false, step.index, *a);
    return part_failure(*object, true, read_index(value(step.b)), *a);
  }
  default: break;
  }
  unreachable();
}

wasm::Error Frame::part_failure(Val object, bool element, Result<std::uint32_t> index,
                                std::optional<Val> value) {
  if (object.kind() == Val::Kind::I32) {
    if (object.i32() < 0) panic("negative stack reference");
    auto entry = static_cast<std::uint32_t>(object.i32());
    if (!index) return index.error();
    bool known = entry < stack_.size();
    if (element && known && *index >= stack_[entry].size())
      return wasm::trap_error(wasm::Trap::ArrayOutOfBounds);
    if (!known) return ice((value ? "invalid idx " : "invalid local idx ") + std::to_string(entry));
    if (value) return ice("invalid field " + std::to_string(*index));
    return ice("invalid field " + std::to_string(*index) + " for local idx " +
               std::to_string(entry));
  }
  if (object.kind() != Val::Kind::AnyRef) return ice("stack ref is not i32");
  if (!element) {
    auto strukt = struct_ref(object);
    if (!strukt) return strukt.error();
    if (!value) {
      if (auto read = strukt->get(*index); !read) return read.error();
    } else if (auto written = strukt->set(*index, *value); !written) {
      return context("ICE: failed to set field", written.error());
    }
    unreachable();
  }
  auto ref = object.anyref();
  if (!ref) return ice("null anyref");
  auto array = wasm::as_array(*ref);
  if (!array) return ice("not a arrayref");
  if (!index) return index.error();
  if (*index >= array->len()) return wasm::trap_error(wasm::Trap::ArrayOutOfBounds);
  if (value) {
    if (auto written = array->set(*index, *value); !written)
      return context("ICE: failed to set array index", written.error());
  }
  unreachable();
}

Result<std::pair<Val, Val>> Frame::both(const Step& step) const {
  auto a = value(step.a);
  if (!a) return std::unexpected(a.error());
  auto b = value(step.b);
  if (!b) return std::unexpected(b.error());
  return std::pair(*a, *b);
}

Result<Val> Frame::text_op(const Step& step) {
  auto operands = both(step);
  if (!operands) return std::unexpected(operands.error());
  auto a = read_extern(operands->first);
  if (!a) return std::unexpected(a.error());
  auto b = read_extern(operands->second);
  if (!b) return std::unexpected(b.error());
  if (step.op == ast::Binop::Concat) return concat_texts(caller_.store(), *a, *b);
  return Val::i32(ast::string_compare(step.op, a->text(), b->text()));
}

Result<Val> Frame::to_interface(const Step& step) {
  auto object = value(step.a);
  if (!object) return object;
  auto table = rt_.interface_table(caller_.store(), step.name, step.other);
  if (!table) return table;
  const Val pair[] = {*object, *table};
  return rt_.alloc_tuple(caller_.store(), pair);
}

Result<Val> Frame::closure(const Step& step) {
  Gathered env_values(0);
  if (auto ok = gather(step.args, env_values); !ok) return std::unexpected(ok.error());
  auto env = rt_.alloc_tuple(caller_.store(), values(env_values));
  if (!env) return env;
  const Val pair[] = {Val::funcref(rt_.lookup(step.name)), *env};
  return rt_.alloc_tuple(caller_.store(), pair);
}

Result<Val> Frame::alloc(const Step& step) {
  Gathered elements(0);
  if (auto ok = gather(step.args, elements); !ok) return std::unexpected(ok.error());
  if (step.loc == bc::AllocLoc::Heap)
    return allocate(step.alloc, values(elements), step.empty_elem);
  // A stack entry is no engine struct, yet has the heap's limits.
  if (step.alloc != bc::AllocKind::Array && elements.size() > kMaxTupleFields)
    return std::unexpected(too_many_fields());
  auto [entry, handle] = stack_entry(step.site);
  entry->assign(elements.begin(), elements.end());
  return Val::i32(handle);
}

Result<Val> Frame::alloc_copy(const Step& step) {
  auto operands = both(step);
  if (!operands) return std::unexpected(operands.error());
  auto [copied, len_value] = *operands;
  auto len = read_i32(len_value);
  if (!len) return std::unexpected(len.error());
  if (*len < 0)
    return std::unexpected(program_failure("negative array length: " + std::to_string(*len)));
  if (static_cast<std::uint32_t>(*len) > wasm::kMaxArrayLength)
    return std::unexpected(wasm::trap_error(wasm::Trap::ArrayTooLarge));
  auto copies = static_cast<std::size_t>(*len);
  if (step.loc == bc::AllocLoc::Heap) {
    ValVec elements(copies, copied);
    return allocate(bc::AllocKind::Array, elements, step.empty_elem);
  }
  auto [entry, handle] = stack_entry(step.site);
  entry->assign(copies, copied);
  return Val::i32(handle);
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

Result<Val> Frame::allocate(bc::AllocKind kind, std::span<const Val> values,
                            wasm::ValType empty_elem) {
  if (kind != bc::AllocKind::Array) return rt_.alloc_tuple(caller_.store(), values);
  return rt_.alloc_array(caller_.store(), values, empty_elem);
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

[[gnu::always_inline]] inline Result<void> Frame::run_call(const Step& step) {
  auto callee = value(step.a);
  if (!callee) return std::unexpected(callee.error());
  Gathered args(1);
  if (auto ok = gather(step.args, args); !ok) return ok;
  auto result = call_closure(*callee, args, step.cache);
  if (!result) return std::unexpected(result.error());
  set_local(step.dest, *result);
  return {};
}

Result<Val> Frame::method_call(const Step& step) {
  auto receiver = value(step.a);
  if (!receiver) return receiver;
  auto pair = struct_ref(*receiver);
  if (!pair) return std::unexpected(pair.error());
  auto object = pair->get(0);
  if (!object) return object;
  auto table_value = pair->get(1);
  if (!table_value) return table_value;
  Gathered args(2);
  if (auto ok = gather(step.args, args); !ok) return std::unexpected(ok.error());
  args[0] = rt_.unit();
  args[1] = *object;
  auto table = struct_ref(*table_value);
  if (!table) return std::unexpected(table.error());
  auto slot = table->get(step.index);
  if (!slot) return slot;
  auto func = func_ref(*slot);
  if (!func) return std::unexpected(func.error());
  return call_function(*func, values(args));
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

Result<Val> Frame::eval() {
  // The frame's first step creates the set.
  const BlockSteps* code = &func_.steps(0);
  for (;;) {
    // Control enters a block at its first location and leaves it at its last,
    // so a block whose terminator is covered is covered throughout.
    const bool record = !coverage_.contains(code->last);
    for (const Step& step : code->steps) {
      if (record) coverage_.insert(step.location);
      if (run_inline(step)) continue;
      auto ok = step.kind == Step::Kind::Call ? run_call(step) : run(step);
      if (!ok) return std::unexpected(ok.error());
    }
    if (record) coverage_.insert(code->last);
    const Exit& exit = code->exit;
    switch (exit.kind) {
    case Exit::Kind::Jump: code = &func_.steps(exit.next_steps, exit.next); continue;
    case Exit::Kind::Branch: {
      if (!present_[exit.cond]) [[unlikely]]
        return std::unexpected(value(StepOperand{.is_local = true, .local = exit.cond}).error());
      Val cond = locals_[exit.cond];
      if (cond.kind() != Val::Kind::I32 || (cond.slot().i32 != 0 && cond.slot().i32 != 1))
          [[unlikely]]
        return std::unexpected(read_bool(cond).error());
      code = cond.slot().i32 ? &func_.steps(exit.next_steps, exit.next)
                             : &func_.steps(exit.other_steps, exit.other);
      continue;
    }
    case Exit::Kind::Return: return value(exit.value);
    }
    unreachable();
  }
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
