// Direct threading: each instruction's first word is the offset of its
// handler label from a base label, so dispatch is one indirect jump.
#include "wasm/internal/interp.h"

#include "wasm/internal/native/abi.h"
#include "wasm/internal/native/compile.h"
#include "wasm/internal/store_state.h"
#include "wasm/internal/traps.h"
#include "wasm/trap.h"
#include "wasm/types.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace orvel::wasm {
namespace {

// The handler of `c`, whose operands it names (code.h's operand()).
template <Code c> struct Handler {
  // Lets NEXT and the call handlers compute operand_count(here::code) to find the next
  // instruction.
  static constexpr Code code = c;
  // The words of its operands, by kind (one template argument each, which a
  // macro argument can hold).
  template <Arg a> static consteval size_t slot() { return operand<c, a, 's'>(); }
  template <Arg a> static consteval size_t imm() { return operand<c, a, 'i'>(); }
  template <Arg a> static consteval size_t target() { return operand<c, a, 'j'>(); }
  template <Arg a> static consteval size_t type() { return operand<c, a, 'p'>(); }
};

// Keeps the low `bits` bits and, when `sign` and the top kept bit is set, fills the bits above
// with ones: bits 8 on 0x1FF keeps 0xFF, giving -1 signed and 255 unsigned.
int32_t extend(Slot s, int32_t bits, bool sign) {
  uint32_t v = uint32_t(s.i32) & ((1u << bits) - 1);
  if (sign && (v >> (bits - 1))) v |= ~0u << bits;
  return int32_t(v);
}

// The type of a struct, array or function reference: each starts with it.
static_assert(std::is_standard_layout_v<Object> && offsetof(Object, type) == 0);
static_assert(std::is_standard_layout_v<FuncInst> && offsetof(FuncInst, type) == 0);
// Reads the first word by memcpy, so one function serves both Object and FuncInst; the
// static_asserts above make that word the type in both.
const DefType* type_of(void* p) {
  const DefType* type;
  std::memcpy(&type, p, sizeof type);
  return type;
}

// Whether reference `p` passes the cast to the defined type at `want`, null
// passing when `nullable`.
bool casts(void* p, const int32_t* want, bool nullable) {
  // Null passes only when nullable. Otherwise the test is pointer identity of the DefType, with no
  // walk over supertypes.
  if (!p) return nullable;
  const DefType* type;
  // The wanted type is a pointer stored inline in two int32_t words of the instruction, so it is
  // copied out rather than read through a cast.
  std::memcpy(&type, want, sizeof type);
  return type_of(p) == type;
}

// The callback gets a Caller holding the store and the calling instance. Its results are checked
// against the function's result types only when it succeeds.
std::expected<void, Error> call_host(Store& store, FuncInst* f, InstanceData* caller,
                                     std::span<const Val> args, std::span<Val> results) {
  Caller context(store, caller);
  auto r = f->host->callback(context, args, results);
  if (!r) return r;
  return check_host_results(f->type, results);
}

// Calls host function `f` with `values`, which holds room for its arguments
// and results: arguments and results in the frame at `frame`.
std::expected<void, Error> call_host_with(Store& store, FuncInst* f, InstanceData* caller,
                                          Slot* frame, Val* values) {
  // Arguments are converted from the frame's slots by parameter type into values[0, params), and
  // the results are default-constructed right after them.
  const DefType* type = f->type;
  size_t params = type->params.size();
  for (size_t i = 0; i < params; ++i)
    std::construct_at(values + i, Val::from_slot(frame[i], type->params[i]));
  std::span<Val> results(values + params, type->results.size());
  std::uninitialized_default_construct(results.begin(), results.end());
  if (auto r = call_host(store, f, caller, std::span(values, params), results); !r) return r;
  // On success the results overwrite the frame from slot 0, where the arguments were. On failure
  // the frame is left as it was.
  for (size_t i = 0; i < results.size(); ++i)
    frame[i] = results[i].slot();
  return {};
}

} // namespace

// Tests at or above AnyNull are the nullable forms of the same kinds: subtracting AnyNull gives
// the kind, and null passes exactly when nullable. Named types come from pool entry `entry` and
// compare by identity; function references are FuncInst, whose type field is compared instead of
// Object's.
bool passes(void* p, int32_t test, const CompiledModule& cm, int32_t entry) {
  bool nullable = test >= int32_t(HeapTest::AnyNull);
  auto kind = HeapTest(nullable ? test - int32_t(HeapTest::AnyNull) : test);
  if (!p) return nullable;
  switch (kind) {
  case HeapTest::Any: return true;
  case HeapTest::None: return false;
  case HeapTest::Struct: return static_cast<Object*>(p)->type->kind == DefKind::Struct;
  case HeapTest::Array: return static_cast<Object*>(p)->type->kind == DefKind::Array;
  default: {
    const DefType* want = cm.pool[entry].type;
    if (want->kind == DefKind::Func) return static_cast<FuncInst*>(p)->type == want;
    return static_cast<Object*>(p)->type == want;
  }
  }
}

[[gnu::noinline]] std::expected<void, Error> call_host_from(Store& store, FuncInst* f,
                                                            InstanceData* caller, Slot* frame) {
  // One Val per parameter and result. Up to kOnStack of them go in a union whose empty constructor
  // leaves them unconstructed until call_host_with fills them; more go in a ValVec.
  size_t count = f->type->params.size() + f->type->results.size();
  // A few values stay on the native stack, which the collector scans; they
  // are constructed as they are filled.
  constexpr size_t kOnStack = 16;
  if (count > kOnStack) [[unlikely]] {
    ValVec on_heap(count);
    return call_host_with(store, f, caller, frame, on_heap.data());
  }
  union OnStack {
    OnStack() {}
    Val values[kOnStack];
  } on_stack;
  return call_host_with(store, f, caller, frame, on_stack.values);
}

namespace {

// A native function called by interpreted code: one more activation.
[[gnu::noinline]] std::expected<void, Error> call_native_from(Store& store, FuncInst* f,
                                                              Slot* frame) {
  // The native call counts as one more host level while it runs, and the depth is lowered again
  // before the result, failed or not, is returned.
  ++store.host_depth();
  auto r = native::enter(store, f->native, frame);
  --store.host_depth();
  return r;
}

// Only the slots listed in code.zeroed are cleared. The rest of the frame, including the arguments
// at its start, is left as it is.
void enter_frame(const CompiledFunc& code, Slot* fp) {
  for (uint32_t i : code.zeroed)
    fp[i].bits = 0;
}

// Runs `entry` (a defined function) on the frame at `fp`; with a null store,
// fills `handlers` instead.
std::expected<void, Error> execute(Store* store, FuncInst* entry, Slot* fp, int32_t* handlers) {
  // Label addresses in Code order, from the same X list that defines Code, so labels[i] is the
  // handler of Code(i).
  static const void* const labels[] = {
#define X(name, ops, flags) &&L_##name,
      ORVEL_WASM_CODE(X)
#undef X
  };
  // Handler addresses are stored as offsets from this label, so each fits in one int32_t word;
  // DISPATCH adds the base back.
  const char* const base = static_cast<const char*>(&&L_Unreachable);
  // Table mode: with a null store, code_handlers gets every handler's offset and nothing runs.
  if (!store) {
    for (size_t i = 0; i < size_t(Code::Count); ++i)
      handlers[i] = int32_t(static_cast<const char*>(labels[i]) - base);
    return {};
  }

  // The store's frames in use stay at `entry_frame` but while a host function
  // runs: nested executions then start above this one's frames.
  StoreState& state = store->state();
  // The first free Frame. A call saves its caller here and a return pops back to it.
  Frame* const entry_frame = state.frames.get() + store->frames_in_use();
  // Where wasm frames must stop while the host depth stays as it is: each
  // suspended frame is one activation, each host level another.
  Frame* const frames_end = state.frames.get() + depth_cap(store->host_depth());
  Slot* const stack_end = state.stack.end();
  Slot*& stack_top = state.stack_top;
  Frame* frame = entry_frame; // where the next call saves its caller
  InstanceData* inst = entry->instance;
  // The running function, and its budget while it runs (each back-edge
  // costs 1): stored back whenever it stops running.
  FuncInst* running = entry;
  int32_t budget = entry->budget;
  const int32_t* ip = entry->code->code.data();
  FuncInst* callee;
  void* object; // of a read
  Slot result;  // the first, of a return
  Slot* callee_fp;
  const int32_t* ret;
  Trap trap;
  // Slots below stack_top are the live ones: the entry frame is covered before the first
  // instruction runs.
  stack_top = fp + entry->code->frame_size;

// One indirect jump to the handler whose offset is the current instruction's first word.
#define DISPATCH() goto*(base + *ip)
// A handler: the statement after it names the operands of `here`.
#define CASE(name) L_##name : if ([[maybe_unused]] typedef Handler<Code::name> here; true)
// Over the operands of `here` to the next instruction.
#define NEXT()                                                                                     \
  do {                                                                                             \
    ip += 1 + operand_count(here::code);                                                           \
    DISPATCH();                                                                                    \
  } while (0)
// Operands of `here` by name: a slot, an immediate, the words of a type.
#define S(name) fp[ip[1 + here::slot<Arg::name>()]]
// An immediate is the operand word itself, while P yields a pointer to a type's two words.
#define I(name) ip[1 + here::imm<Arg::name>()]
#define P(name) (&ip[1 + here::type<Arg::name>()])
// The offset is relative to the current instruction. offset >> 31 is -1 for a backward jump and 0
// otherwise, so only back-edges spend budget: budget 1 and offset -5 leave 0 and go to exhausted,
// with ip already at the target.
#define JUMP(name)                                                                                 \
  do {                                                                                             \
    int32_t offset = ip[1 + here::target<Arg::name>()];                                            \
    ip += offset;                                                                                  \
    budget += offset >> 31; /* back-edges count down */                                            \
    if (budget <= 0) [[unlikely]]                                                                  \
      goto exhausted;                                                                              \
    DISPATCH();                                                                                    \
  } while (0)
// Records which trap occurred and leaves through `trapped`, which saves the budget and resets the
// store's frame count.
#define TRAP(t)                                                                                    \
  do {                                                                                             \
    trap = Trap::t;                                                                                \
    goto trapped;                                                                                  \
  } while (0)

  // Starts at the entry function's first instruction.
  DISPATCH();

  CASE(Unreachable) TRAP(Unreachable);
  CASE(Br) JUMP(target);
  CASE(BrIfNz) {
    if (S(cond).i32) JUMP(target);
    NEXT();
  }
  CASE(BrIfZ) {
    if (!S(cond).i32) JUMP(target);
    NEXT();
  }
  CASE(ReturnValue) {
    // ReturnValue takes its result from an operand slot, while Return takes it from slot 0.
    result = S(value);
    goto return_;
  }
  CASE(Return) {
    result = fp[0];
  return_:
    // The returning function keeps whatever budget it has left for its next call.
    running->budget = budget;
    // Returning from the function execute was entered with: the result goes to fp[0], where
    // interpret's callers read it.
    if (frame == entry_frame) {
      fp[0] = result;
      return {};
    }
    // Pops the caller's saved state. The function now running is the callee recorded by the call
    // that entered the restored frame, or `entry` at the bottom.
    --frame;
    fp = frame->fp;
    ip = frame->ret_ip;
    inst = frame->inst;
    stack_top = frame->top;
    running = frame == entry_frame ? entry : frame[-1].callee;
    budget = running->budget;
    // The word just before the return address is the call's last operand, its dst slot in the
    // caller's frame.
    fp[ip[-1]] = result; // the call's dst, its last operand
    DISPATCH();
  }
  CASE(Call) {
    // I(func) indexes inst->funcs, the module's referenced functions, and not the function index
    // space.
    callee = inst->funcs[I(func)];
    // The callee's frame starts at the caller's slot `frame`, whose slots hold the arguments.
    callee_fp = &S(frame);
    // The return address is the instruction after the call.
    ret = ip + 1 + operand_count(here::code);
    goto call;
  }
  CASE(CallRef) {
    callee = static_cast<FuncInst*>(S(callee).ref);
    // A null function reference traps before any frame is pushed.
    if (!callee) TRAP(NullFuncRef);
    callee_fp = &S(frame);
    ret = ip + 1 + operand_count(here::code);
    goto call;
  }
// The callee obj.field[field], which must be a non-null reference of type
// `type`.
#define FIELD_CALLEE()                                                                             \
  auto* s = static_cast<StructObject*>(S(obj).ref);                                                \
  if (!s) TRAP(NullReference);                                                                     \
  callee = static_cast<FuncInst*>(s->fields()[I(field)].ref);                                      \
  if (!casts(callee, P(type), false)) TRAP(CastFailure);                                           \
  callee_fp = &S(frame);                                                                           \
  ret = ip + 1 + operand_count(here::code);
  // A closure call passes the struct's `env` field as the callee's first argument, in slot 0,
  // besides loading the callee from field `field`.
  CASE(CallClosure) {
    FIELD_CALLEE()
    callee_fp[0] = s->fields()[I(env)];
    goto call;
  }
  CASE(CallField) {
    FIELD_CALLEE()
    goto call;
  }
#undef FIELD_CALLEE
  CASE(Copy) {
    S(dst).bits = S(src).bits;
    NEXT();
  }
  CASE(Const32) {
    S(dst).i32 = I(imm);
    NEXT();
  }
  CASE(ConstNull) {
    S(dst).ref = nullptr;
    NEXT();
  }
  CASE(Select) {
    // Whole bits are copied, so the chosen operand is copied whatever its type.
    S(dst).bits = S(cond).i32 ? S(yes).bits : S(no).bits;
    NEXT();
  }

// Each expression reads `a` and `b`; its result is truncated to int32_t.
#define BINOP(name, expr)                                                                          \
  CASE(name) {                                                                                     \
    int32_t a = S(lhs).i32, b = S(rhs).i32;                                                        \
    S(dst).i32 = int32_t(expr);                                                                    \
    NEXT();                                                                                        \
  }
// The same expressions with `b` taken from an immediate word.
#define BINOP_IMM(name, expr)                                                                      \
  CASE(name##Imm) {                                                                                \
    int32_t a = S(lhs).i32, b = I(rhs);                                                            \
    S(dst).i32 = int32_t(expr);                                                                    \
    NEXT();                                                                                        \
  }
  ORVEL_WASM_I32_BINOPS(BINOP)
  ORVEL_WASM_I32_IMM_BINOPS(BINOP_IMM)
#undef BINOP_IMM
#undef BINOP

  CASE(F32AddF32Mul) {
    S(dst).f32 = S(acc).f32 + S(lhs).f32 * S(rhs).f32;
    NEXT();
  }

// Compare-and-branch pairs: the branch spends budget through JUMP only when taken.
#define BRCMP(name, expr)                                                                          \
  CASE(Br##name) {                                                                                 \
    int32_t a = S(lhs).i32, b = S(rhs).i32;                                                        \
    if (expr) JUMP(target);                                                                        \
    NEXT();                                                                                        \
  }                                                                                                \
  CASE(Br##name##Imm) {                                                                            \
    int32_t a = S(lhs).i32, b = I(rhs);                                                            \
    if (expr) JUMP(target);                                                                        \
    NEXT();                                                                                        \
  }
  // The step forms below add `step` to lhs in unsigned arithmetic, so it wraps without overflow,
  // store it back, and then compare.
  ORVEL_WASM_I32_BRANCH_COMPARES(BRCMP)
#undef BRCMP
#define STEPBR(name, expr)                                                                         \
  CASE(StepBr##name) {                                                                             \
    int32_t a = S(lhs).i32 = int32_t(uint32_t(S(lhs).i32) + uint32_t(I(step))), b = S(rhs).i32;    \
    if (expr) JUMP(target);                                                                        \
    NEXT();                                                                                        \
  }                                                                                                \
  CASE(StepBr##name##Imm) {                                                                        \
    int32_t a = S(lhs).i32 = int32_t(uint32_t(S(lhs).i32) + uint32_t(I(step))), b = I(rhs);        \
    if (expr) JUMP(target);                                                                        \
    NEXT();                                                                                        \
  }
  ORVEL_WASM_I32_STEP_COMPARES(STEPBR)
#undef STEPBR

  CASE(I32DivS) {
    int32_t a = S(lhs).i32, b = S(rhs).i32;
    if (b == 0) TRAP(DivByZero);
    // This pair traps as IntOverflow before the division is attempted.
    if (a == kDivOverflow && b == -1) TRAP(IntOverflow);
    S(dst).i32 = a / b;
    NEXT();
  }
  CASE(I32DivU) {
    // Operands are reinterpreted as unsigned, so -1 divides as 4294967295.
    uint32_t a = uint32_t(S(lhs).i32), b = uint32_t(S(rhs).i32);
    if (b == 0) TRAP(DivByZero);
    S(dst).i32 = int32_t(a / b);
    NEXT();
  }
  CASE(I32RemS) {
    int32_t a = S(lhs).i32, b = S(rhs).i32;
    if (b == 0) TRAP(DivByZero);
    // A remainder by -1 is always 0, and computing kDivOverflow % -1 in C++ could be undefined, so
    // that case never reaches the `%`.
    S(dst).i32 = b == -1 ? 0 : a % b;
    NEXT();
  }
  CASE(I32RemU) {
    uint32_t a = uint32_t(S(lhs).i32), b = uint32_t(S(rhs).i32);
    if (b == 0) TRAP(DivByZero);
    S(dst).i32 = int32_t(a % b);
    NEXT();
  }

#define UNOP(name, expr)                                                                           \
  CASE(name) {                                                                                     \
    int32_t a = S(src).i32;                                                                        \
    S(dst).i32 = int32_t(expr);                                                                    \
    NEXT();                                                                                        \
  }
  ORVEL_WASM_I32_UNOPS(UNOP)
#undef UNOP

#define F32(name, field, expr)                                                                     \
  CASE(name) {                                                                                     \
    float a = S(lhs).f32, b = S(rhs).f32;                                                          \
    S(dst).field = expr;                                                                           \
    NEXT();                                                                                        \
  }                                                                                                \
  CASE(name##Imm) {                                                                                \
    float a = S(lhs).f32, b = std::bit_cast<float>(I(rhs));                                        \
    S(dst).field = expr;                                                                           \
    NEXT();                                                                                        \
  }
  ORVEL_WASM_F32_BINOPS(F32)
#undef F32

#define NUM(name, in, out, expr)                                                                   \
  CASE(name) {                                                                                     \
    auto a = S(src).in;                                                                            \
    S(dst).out = expr;                                                                             \
    NEXT();                                                                                        \
  }
  ORVEL_WASM_NUM_UNOPS(NUM)
#undef NUM

  CASE(I32TruncF32S) {
    float a = S(src).f32;
    // NaN traps as BadConversion before the range test, so the conversion below only sees values
    // that kTruncS holds.
    if (std::isnan(a)) TRAP(BadConversion);
    if (!kTruncS.holds(a)) TRAP(IntOverflow);
    S(dst).i32 = int32_t(a);
    NEXT();
  }
  CASE(I32TruncF32U) {
    float a = S(src).f32;
    if (std::isnan(a)) TRAP(BadConversion);
    if (!kTruncU.holds(a)) TRAP(IntOverflow);
    // The float is converted through uint32_t, so values above INT32_MAX keep their bit pattern.
    S(dst).i32 = int32_t(uint32_t(a));
    NEXT();
  }

// The address is summed in 64 bits, so addr 0xFFFFFFFF with offset 4 gives 0x100000003 and fails
// the bound instead of wrapping. memcpy is used because the address may be unaligned.
#define LOAD(name, type, conv)                                                                     \
  CASE(name) {                                                                                     \
    uint64_t at = uint64_t(uint32_t(S(addr).i32)) + uint32_t(I(offset));                           \
    const MemoryBytes& bytes = inst->memory->bytes;                                                \
    if (at + sizeof(type) > bytes.size()) TRAP(MemoryOutOfBounds);                                 \
    type v;                                                                                        \
    std::memcpy(&v, bytes.data() + at, sizeof(type));                                              \
    S(dst).i32 = conv(v);                                                                          \
    NEXT();                                                                                        \
  }
  LOAD(Load, int32_t, int32_t)
  LOAD(Load8S, int8_t, int32_t)
  LOAD(Load8U, uint8_t, int32_t)
#undef LOAD
#define STORE(name, type)                                                                          \
  CASE(name) {                                                                                     \
    uint64_t at = uint64_t(uint32_t(S(addr).i32)) + uint32_t(I(offset));                           \
    const MemoryBytes& bytes = inst->memory->bytes;                                                \
    if (at + sizeof(type) > bytes.size()) TRAP(MemoryOutOfBounds);                                 \
    type v = type(S(value).i32);                                                                   \
    std::memcpy(bytes.data() + at, &v, sizeof(type));                                              \
    NEXT();                                                                                        \
  }
  STORE(Store, int32_t)
  STORE(Store8, uint8_t)
#undef STORE
  CASE(MemorySize) {
    // The size is counted in 64 KiB pages, not bytes.
    S(dst).i32 = int32_t(inst->memory->pages());
    NEXT();
  }
  CASE(MemoryGrow) {
    // grow returns the old page count, or -1 when the memory cannot grow that far.
    S(dst).i32 = inst->memory->grow(uint32_t(S(delta).i32));
    NEXT();
  }

  CASE(RefIsNull) {
    S(dst).i32 = S(src).ref == nullptr;
    NEXT();
  }
  CASE(RefFunc) {
    // The index is into the same inst->funcs list that Call uses.
    S(dst).ref = inst->funcs[I(func)];
    NEXT();
  }
  CASE(RefEq) {
    S(dst).i32 = S(lhs).ref == S(rhs).ref;
    NEXT();
  }
  CASE(RefAsNonNull) {
    if (!S(src).ref) TRAP(NullReference);
    S(dst).ref = S(src).ref;
    NEXT();
  }
  CASE(RefTest) {
    // `test` picks the kind and nullability; `entry` names the pool type for named tests.
    S(dst).i32 = passes(S(src).ref, I(test), inst->code, I(entry));
    NEXT();
  }
  CASE(RefCast) {
    if (!passes(S(src).ref, I(test), inst->code, I(entry))) TRAP(CastFailure);
    S(dst).ref = S(src).ref;
    NEXT();
  }

  // The type must match exactly, and null fails here, unlike RefCastTypeNull below.
  CASE(RefCastType) {
    void* p = S(src).ref;
    if (!casts(p, P(type), false)) TRAP(CastFailure);
    S(dst).ref = p;
    NEXT();
  }
  CASE(RefCastTypeNull) {
    void* p = S(src).ref;
    if (!casts(p, P(type), true)) TRAP(CastFailure);
    S(dst).ref = p;
    NEXT();
  }

  CASE(StructNew) {
    // The struct is allocated uninitialized because every field is copied from the slot list that
    // follows the fixed operands. ip is then set past that list: with 3 fields, the next
    // instruction starts 3 words after where NEXT would go.
    const ObjectLayout& layout = inst->code.pool[I(entry)];
    StructObject* s = new_struct(store->state().heap, layout, true);
    // new_struct returns null when memory is exhausted, and that becomes this trap.
    if (!s) TRAP(OutOfMemory);
    const int32_t* fields = ip + 1 + operand_count(here::code);
    for (uint32_t k = 0; k < layout.count; ++k)
      s->fields()[k] = fp[fields[k]];
    S(dst).ref = s;
    ip = fields + layout.count;
    DISPATCH();
  }
  CASE(StructNewDefault) {
    // Allocated without `initialized`, so new_struct zeroes the fields of atomic layouts; scanned
    // memory comes zeroed from the heap.
    StructObject* s = new_struct(store->state().heap, inst->code.pool[I(entry)]);
    if (!s) TRAP(OutOfMemory);
    S(dst).ref = s;
    NEXT();
  }
  CASE(StructGetS) {
    auto* s = static_cast<StructObject*>(S(obj).ref);
    if (!s) TRAP(NullReference);
    // Packed fields live in a whole slot, and the get widens the low I(bits) bits with sign.
    S(dst).i32 = extend(s->fields()[I(field)], I(bits), true);
    NEXT();
  }
  CASE(StructGetU) {
    auto* s = static_cast<StructObject*>(S(obj).ref);
    if (!s) TRAP(NullReference);
    S(dst).i32 = extend(s->fields()[I(field)], I(bits), false);
    NEXT();
  }
  CASE(StructSet) {
    auto* s = static_cast<StructObject*>(S(obj).ref);
    if (!s) TRAP(NullReference);
    // The whole slot is overwritten, whatever the field's type.
    s->fields()[I(field)].bits = S(value).bits;
    NEXT();
  }
  CASE(ArrayNew) {
    uint32_t n = uint32_t(S(length).i32);
    // The length is tested first so an oversize request traps as ArrayTooLarge, not as OutOfMemory
    // from new_array's null.
    if (n > kMaxArrayLength) TRAP(ArrayTooLarge);
    const ObjectLayout& layout = inst->code.pool[I(entry)];
    ArrayObject* a = new_array(store->state().heap, layout, n, true);
    if (!a) TRAP(OutOfMemory);
    // The array is allocated uninitialized and then every element is set to `value`.
    fill_elements(a, layout.element_size, S(value));
    S(dst).ref = a;
    NEXT();
  }
  CASE(ArrayNewDefault) {
    uint32_t n = uint32_t(S(length).i32);
    if (n > kMaxArrayLength) TRAP(ArrayTooLarge);
    ArrayObject* a = new_array(store->state().heap, inst->code.pool[I(entry)], n);
    if (!a) TRAP(OutOfMemory);
    S(dst).ref = a;
    NEXT();
  }
  CASE(ArrayNewFixed) {
    // The count is an immediate; the elements come from consecutive slots starting at `src`.
    uint32_t n = uint32_t(I(count));
    const ObjectLayout& layout = inst->code.pool[I(entry)];
    ArrayObject* a = new_array(store->state().heap, layout, n, true);
    if (!a) TRAP(OutOfMemory);
    for (uint32_t i = 0; i < n; ++i)
      store_element(a, i, layout.element_size, (&S(src))[i]);
    S(dst).ref = a;
    NEXT();
  }
// Both forms trap on null, then on an index at or past length. The index is taken as uint32_t, so
// -1 becomes 4294967295 and fails the bound.
#define ARRAY_AT(arr, idx, index) ARRAY_OF(arr, idx, S(obj).ref, index)
#define ARRAY_OF(arr, idx, object, index)                                                          \
  auto* arr = static_cast<ArrayObject*>(object);                                                   \
  if (!arr) TRAP(NullReference);                                                                   \
  uint32_t idx = uint32_t(index);                                                                  \
  if (idx >= arr->length) TRAP(ArrayOutOfBounds);
// The Checked forms first require the object to be null or of type `want`. Null passes this test
// and traps as NullReference in the access that follows.
#define CHECK_OBJECT()                                                                             \
  if (!casts(S(obj).ref, P(want), true)) TRAP(CastFailure);
// The value read must be of type `type`, and null passes only when the `nullable` immediate is
// set.
#define CAST_VALUE(value)                                                                          \
  void* p = (value).ref;                                                                           \
  if (!casts(p, P(type), I(nullable))) TRAP(CastFailure);                                          \
  S(dst).ref = p;
// Each read's object check and value, over the object `object`.
#define AT_StructGet(object)                                                                       \
  auto* s = static_cast<StructObject*>(object);                                                    \
  if (!s) TRAP(NullReference);
// A struct read copies the whole field slot.
#define VALUE_StructGet s->fields()[I(field)]
#define AT_ArrayGet(object) ARRAY_OF(a, i, object, S(index).i32)
// The template argument is the element width in bytes: 8 for these reads, 4 for ArrayGet32.
#define VALUE_ArrayGet load_element<8>(a, i)
#define AT_ArrayGetImm(object) ARRAY_OF(a, i, object, I(index))
#define VALUE_ArrayGetImm load_element<8>(a, i)
#define AT_ArrayGet32(object) ARRAY_OF(a, i, object, S(index).i32)
#define VALUE_ArrayGet32 load_element<4>(a, i)
// The plain and Cast forms go on at name##_of with their object in `object`
// (where a pair goes on into them).
#define PLAIN_READ(name, ops, what)                                                                \
  CASE(name) {                                                                                     \
    object = S(obj).ref;                                                                           \
    [[maybe_unused]] name##_of : AT_##name(object) S(dst).bits = (VALUE_##name).bits;              \
    NEXT();                                                                                        \
  }
// Each read comes in a plain form, which can also be jumped into at name##_of, and a Checked form.
#define READS(name, ops, what)                                                                     \
  PLAIN_READ(name, ops, what)                                                                      \
  CASE(Checked##name) {                                                                            \
    CHECK_OBJECT() AT_##name(S(obj).ref) S(dst).bits = (VALUE_##name).bits;                        \
    NEXT();                                                                                        \
  }
// Cast reads also check the value read, and their _of labels let a chained read continue into
// them.
#define CAST_READS(name, ops, what)                                                                \
  CASE(name##Cast) {                                                                               \
    object = S(obj).ref;                                                                           \
    [[maybe_unused]] name##Cast_of : AT_##name(object) CAST_VALUE(VALUE_##name) NEXT();            \
  }                                                                                                \
  CASE(Checked##name##Cast) {                                                                      \
    CHECK_OBJECT()                                                                                 \
    AT_##name(S(obj).ref) CAST_VALUE(VALUE_##name) NEXT();                                         \
  }
  // Expands the handlers of every read in ORVEL_WASM_READS.
  ORVEL_WASM_READS(READS)
  ORVEL_WASM_READS(CAST_READS)
  ORVEL_WASM_NARROW_READS(PLAIN_READ)
#undef CAST_READS
#undef READS
#undef PLAIN_READ
// A cast read of `inner`, going on into read `outer`.
// clang-format off
#define THEN(inner, outer)                                                                         \
  {                                                                                                \
    AT_##inner(S(obj).ref) CAST_VALUE(VALUE_##inner) object = p;                                   \
    ip += 1 + operand_count(here::code);                                                           \
    goto outer##_of;                                                                               \
  }
#define PAIR(inner, ops, outer)                                                                    \
  CASE(inner##CastThen##outer) THEN(inner, outer)                                                  \
  CASE(Checked##inner##CastThen##outer) { CHECK_OBJECT() THEN(inner, outer) }
#define PAIRS(name, ops, what) ORVEL_WASM_PAIRS_##name(PAIR, name, ops)
  ORVEL_WASM_READS(PAIRS)
// clang-format on
#undef PAIRS
#undef PAIR
#undef THEN
#undef AT_StructGet
#undef VALUE_StructGet
#undef AT_ArrayGet
#undef VALUE_ArrayGet
#undef AT_ArrayGetImm
#undef VALUE_ArrayGetImm
#undef AT_ArrayGet32
#undef VALUE_ArrayGet32
#undef CAST_VALUE
#undef CHECK_OBJECT
#define ARRAY_GET(name, type)                                                                      \
  CASE(name) {                                                                                     \
    ARRAY_AT(a, i, S(index).i32)                                                                   \
    type v;                                                                                        \
    std::memcpy(&v, a->data() + size_t(i) * sizeof v, sizeof v);                                   \
    S(dst).i32 = v;                                                                                \
    NEXT();                                                                                        \
  }
  ARRAY_GET(ArrayGet8S, int8_t)
  ARRAY_GET(ArrayGet8U, uint8_t)
  ARRAY_GET(ArrayGet16S, int16_t)
  ARRAY_GET(ArrayGet16U, uint16_t)
#undef ARRAY_GET
#define ARRAY_SET(name, size)                                                                      \
  CASE(name) {                                                                                     \
    ARRAY_AT(a, i, S(index).i32)                                                                   \
    store_element<size>(a, i, S(value));                                                           \
    NEXT();                                                                                        \
  }
  ARRAY_SET(ArraySet, 8)
  ARRAY_SET(ArraySet32, 4)
  ARRAY_SET(ArraySet16, 2)
  ARRAY_SET(ArraySet8, 1)
#undef ARRAY_SET
#undef ARRAY_AT
#undef ARRAY_OF
  CASE(ArrayLen) {
    // The length is stored as uint32_t, and the cast reinterprets it as int32_t.
    auto* a = static_cast<ArrayObject*>(S(obj).ref);
    if (!a) TRAP(NullReference);
    S(dst).i32 = int32_t(a->length);
    NEXT();
  }
// Reached from the call handlers with `callee`, `callee_fp` and `ret` set.
call:
  // The caller's budget is saved so it resumes with it after the callee returns.
  running->budget = budget;
  if (callee->code) {
    const CompiledFunc& c = *callee->code;
    // Both the Frame array and the value stack must have room for the callee's frame.
    if (frame == frames_end || callee_fp + c.frame_size > stack_end) TRAP(StackExhausted);
    native::charge(*store, callee, native::kCallCost);
    // The callee stays in the interpreter when it has no native code or native::has_room() is
    // false: its frame is pushed and control jumps to its first instruction, without recursing
    // into execute.
    if (!callee->native || !native::has_room()) [[likely]] {
      *frame++ = {ret, fp, inst, stack_top, callee};
      enter_frame(c, callee_fp);
      fp = callee_fp;
      inst = callee->instance;
      ip = c.code.data();
      stack_top = fp + c.frame_size;
      running = callee;
      budget = callee->budget;
      DISPATCH();
    }
  }
  // Native and host calls may start executions of their own, which must begin above the frames
  // this one has pushed.
  store->frames_in_use() = uint32_t(frame - store->state().frames.get());
  if (auto r = callee->code ? call_native_from(*store, callee, callee_fp)
                            : call_host_from(*store, callee, inst, callee_fp);
      !r) {
    // On failure too, the count drops back to this execution's entry, discarding the frames it
    // pushed.
    store->frames_in_use() = uint32_t(entry_frame - store->state().frames.get());
    return std::unexpected(std::move(r.error()));
  }
  store->frames_in_use() = uint32_t(entry_frame - store->state().frames.get());
  budget = running->budget; // as the call left it
  ip = ret;
  // Like a return: the callee's result in its slot 0 goes to the call's dst slot.
  fp[ip[-1]] = callee_fp[0];
  DISPATCH();

// A back-edge brought the budget to zero or below, and ip is already at the branch target.
exhausted:
  running->budget = budget;
  // The budget is saved before native::exhausted runs and reloaded after, because that call may
  // change it.
  native::exhausted(*store, running, true);
  budget = running->budget;
  if (running->native && native::has_room()) [[unlikely]] {
    // The word offset of the branch target is looked up as a loop header with native entry code.
    auto at = uint32_t(ip - running->code->code.data());
    if (native::EntryCode loop = native::loop_entry(running, at)) {
      // The running call goes on in native code from this loop header, as a
      // native call of it made by its caller would run.
      store->frames_in_use() = uint32_t(frame - store->state().frames.get());
      // The native loop code finishes the running call on the same frame. Its result in fp[0] is
      // then returned through return_ as if Return had run.
      auto r = native::enter(*store, loop, fp);
      store->frames_in_use() = uint32_t(entry_frame - store->state().frames.get());
      if (!r) return std::unexpected(std::move(r.error()));
      result = fp[0];
      budget = running->budget;
      goto return_;
    }
  }
  // No native entry exists, so the interpreter goes on from the branch target.
  DISPATCH();

trapped:
  // On a trap the budget is saved and the frames above the entry are dropped before the error is
  // returned.
  running->budget = budget;
  store->frames_in_use() = uint32_t(entry_frame - store->state().frames.get());
  return std::unexpected(trap_error(trap));

#undef DISPATCH
#undef CASE
#undef NEXT
#undef S
#undef I
#undef P
#undef JUMP
#undef TRAP
}

} // namespace

// Filled on the first call only, by running execute in table mode; code_of in disasm reads the
// offsets it returns.
const int32_t* code_handlers() {
  static int32_t handlers[size_t(Code::Count)];
  static const bool filled = (execute(nullptr, nullptr, nullptr, handlers), true);
  (void)filled;
  return handlers;
}

std::expected<void, Error> interpret(Store& store, FuncInst* func, Slot* fp) {
  // Only the entry frame is cleared here; execute clears each callee's frame on its call.
  enter_frame(*func->code, fp);
  return execute(&store, func, fp, nullptr);
}

std::expected<void, Error> invoke(Store& store, FuncInst* func, std::span<const Val> args,
                                  std::span<Val> results) {
  // Host functions take the host values directly, with no caller instance.
  if (func->host) return call_host(store, func, nullptr, args, results);
  // A failed HostCallLevel means too many nested host levels, which is reported as StackExhausted.
  HostCallLevel level(store);
  if (!level.entered()) [[unlikely]]
    return std::unexpected(trap_error(Trap::StackExhausted));

  const CompiledFunc& c = *func->code;
  StoreState& state = store.state();
  Slot*& top = state.stack_top;
  // The new frame starts at the current top of the value stack, and the arguments are copied into
  // its first slots.
  Slot* const fp = top;
  if (fp + c.frame_size > state.stack.end())
    return std::unexpected(trap_error(Trap::StackExhausted));
  for (size_t i = 0; i < args.size(); ++i)
    fp[i] = args[i].slot();
  std::expected<void, Error> r;
  // Each entry from the host is charged one call's cost, as interpreted calls are.
  native::charge(store, func, native::kCallCost);
  if (func->native && native::has_room()) {
    // Native code is run with top covering the frame, whereas interpret sets stack_top itself.
    top = fp + c.frame_size; // the arguments stay scanned
    r = native::enter(store, func->native, fp);
  } else {
    r = interpret(store, func, fp);
  }
  // The results stay in scanned slots until they are host values.
  top = fp + std::max<size_t>(c.frame_size, func->type->results.size());
  if (r)
    for (size_t i = 0; i < func->type->results.size(); ++i)
      results[i] = Val::from_slot(fp[i], func->type->results[i]);
  // The frame is released whether the call failed or not.
  top = fp;
  return r;
}

} // namespace orvel::wasm
