#include "interp/interp.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "ast/ops.h"
#include "bc/layout.h"
#include "rt/convert.h"
#include "utils/log.h"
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

// What an unwritten slot holds in a frame that checks presence: a value no
// code makes, an extern reference to this marker outside the engine's heap.
constinit char absent_marker = 0;
Val absent() {
  return Val::of_kind(Val::Kind::ExternRef, wasm::Slot{.ref = &absent_marker});
}
bool is_absent(const Val& value) {
  return value.kind() == Val::Kind::ExternRef && value.slot().ref == &absent_marker;
}

// One activation of an interpreted function. The one an engine call makes is
// the root of a loop, which runs the activations of the interpreted calls it
// makes itself: each keeps its caller's `parent`, and `entered` the function
// called.
class Frame {
public:
  Frame(const BytecodeFunc& func, const Runtime& rt, wasm::Caller& caller,
        std::span<const wasm::Val> args, wasm::Func entered = wasm::Func(nullptr),
        Frame* parent = nullptr);
  ~Frame() { frames_.pop(mark_); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // An interpreted call that the loop enters itself: `callee`, called as
  // `func`, with its arguments `args` checked, at the top of the frame stack.
  struct Entry {
    const BytecodeFunc* callee = nullptr;
    wasm::Func func{nullptr};
    std::span<const wasm::Val> args;
  };

  // Runs from the entry block to the first Return.
  Result<wasm::Val> eval();
  // The dispatcher's handler of each code, recording coverage or not.
  template <bool kRecords> static const void* const* handlers();

private:
  // The loop itself; with a null frame, it only hands out its handlers.
  template <bool kRecords>
  static Result<wasm::Val> execute(Frame* frame, const void* const** handlers);

  // Coverage: the locations of `block` up to `location`, when the frame
  // entered it uncovered.
  void record(const BlockCode& block, bc::LocationIdx location);

  // Why the instruction `instr`, which runs inline, failed.
  [[gnu::cold, gnu::noinline]] wasm::Error failure(const Instr& instr);
  // Why reading (or, given `value`, writing) part `index` of the stack entry,
  // array or struct `object` failed.
  [[gnu::cold, gnu::noinline]] wasm::Error part_failure(wasm::Val object, bool element,
                                                        Result<std::uint32_t> index,
                                                        std::optional<wasm::Val> value);
  [[gnu::cold, gnu::noinline]] static wasm::Error missing(std::uint32_t local);

  // Appends the values of site `site`'s slots to `out`.
  void gather(const Site& site, Gathered& out) const;
  // Writes the values of site `site`'s slots from `out` on.
  void gather(const Site& site, wasm::Val* out) const;
  // The element `index` of the stack entry `handle`, when both exist.
  wasm::Val* stack_element(wasm::Val handle, std::uint32_t index);
  // Sets element (or field, unless `element`) `index` of the stack entry,
  // array or struct `object`; false when there is none or it cannot be set.
  bool write_part(wasm::Val object, bool element, std::uint32_t index, wasm::Val value,
                  wasm::WriteCache& cache);

  Result<wasm::Val> text(std::uint32_t literal);
  Result<wasm::Val> text_op(const Instr& instr);
  Result<wasm::Val> to_interface(const Instr& instr);
  Result<wasm::Val> closure(const Instr& instr);
  Result<wasm::Val> alloc(const Instr& instr);
  Result<wasm::Val> alloc_copy(const Instr& instr);
  // A stack entry for an allocation reusing entry `entry`, and its handle.
  std::pair<wasm::ValVec*, std::int32_t> stack_entry(std::uint32_t entry);
  // The function the map holds for site `site`'s name, looked up once per
  // change of the map.
  wasm::Func named(const Site& site) const;
  // The calls: each returns the result of a call made elsewhere, or sets
  // `entry` to the interpreted call the loop is to enter.
  Result<wasm::Val> call(const Instr& instr, Entry& entry);
  // A call of `f` with the unit environment, from site `site`.
  Result<wasm::Val> call_unit(wasm::Func f, const Site& site, Entry& entry);
  Result<wasm::Val> method_call(const Instr& instr, Entry& entry);
  // Calls `f` from call site `site` with the `leading` values, then the
  // site's arguments, as the engine would; but an interpreted function with
  // room for its frame becomes `entry`, after the engine's checks, its
  // arguments written straight into its frame.
  template <std::size_t N>
  Result<wasm::Val> call_function(wasm::Func f, const wasm::Val (&leading)[N], const Site& site,
                                  Entry& entry);
  // Site `site` now calls `f` after `leading` values: whether its arguments
  // have the parameters' types, when `f` is interpreted.
  [[gnu::cold, gnu::noinline]] void learn_callee(wasm::Func f, std::size_t leading,
                                                 const Site& site) const;
  // The same call when the frame stack has no room for the arguments.
  template <std::size_t N>
  [[gnu::cold, gnu::noinline]] Result<wasm::Val>
  call_gathered(wasm::Func f, const BytecodeFunc* callee, const wasm::Val (&leading)[N],
                const Site& site);
  // The rest of a call of interpreted `callee` with `args`, after the
  // engine's argument checks.
  Result<wasm::Val> enter(wasm::Func f, const BytecodeFunc& callee,
                          std::span<const wasm::Val> args);
  // The error of a call of `callee`, which is not a closure.
  [[gnu::cold, gnu::noinline]] wasm::Error not_a_closure(wasm::Val callee);
  Result<wasm::StructRef> struct_ref(wasm::Val value);
  Result<wasm::Func> func_ref(wasm::Val value);
  // A failure of the program: stored as the pending panic message.
  wasm::Error program_failure(std::string message) const;
  // The end of a failing call in `frame` at `pc`: the coverage of each frame
  // from there up to `root` (of the block being entered uncovered, up to the
  // failing instruction or call), each frame but the root popped, and the
  // error.
  [[gnu::cold, gnu::noinline]] static Result<wasm::Val> fail(Frame* frame, const Frame* root,
                                                             const BlockCode* recording,
                                                             const Instr* pc, wasm::Error error);
  // Pops `frame`, one the loop entered, with its level of the call depth;
  // returns its caller's.
  static Frame* leave(Frame* frame);

  const BytecodeFunc& func_;
  const DecodedBody& body_;
  const Runtime& rt_;
  wasm::Caller& caller_;
  FrameStack& frames_;
  FrameStack::Mark mark_;
  wasm::Val* slots_; // frame stack slots: locals, scratch, constants
  // The frame's stack entries, made with the first.
  struct StackEntries {
    std::vector<wasm::ValVec> values;
    std::vector<std::int32_t> by_site; // by reusing site: its entry, or -1
  };
  std::unique_ptr<StackEntries> stack_;
  const CoverageHandle* coverage_; // when the function records coverage
  wasm::Func entered_;
  Frame* parent_;
  // Where the loop left this frame for a call it entered: the call, and the
  // block being entered uncovered.
  const Instr* pc_ = nullptr;
  const BlockCode* recording_ = nullptr;
};

Result<std::uint32_t> read_index(Val value) {
  auto index = read_i32(value);
  if (!index) return std::unexpected(index.error());
  if (*index < 0) return std::unexpected(error("negative array index"));
  return static_cast<std::uint32_t>(*index);
}

// Identity of two references (or equality of two stack handles).
bool same_object(Val a, Val b) {
  return a.kind() == b.kind() && a.slot().bits == b.slot().bits;
}

// Whether both values are ints.
[[gnu::always_inline]] inline bool both_i32(const Val& a, const Val& b) {
  return (static_cast<unsigned>(a.kind()) | static_cast<unsigned>(b.kind())) == 0;
}
static_assert(static_cast<unsigned>(Val::Kind::I32) == 0);

[[gnu::always_inline]] inline bool both_f32(const Val& a, const Val& b) {
  return a.kind() == Val::Kind::F32 && b.kind() == Val::Kind::F32;
}

} // namespace

// Frames at stable addresses, pushed and popped in call order; the storage
// of the deepest nesting seen is kept.
class Activations {
public:
  Activations() = default;
  Activations(const Activations&) = delete;
  Activations& operator=(const Activations&) = delete;

  template <class... Args> [[gnu::always_inline]] Frame& push(Args&&... args) {
    if (next_ == end_) [[unlikely]]
      next_block();
    Frame* frame = std::construct_at(next_, std::forward<Args>(args)...);
    ++next_;
    return *frame;
  }
  [[gnu::always_inline]] void pop() {
    if (next_ == begin_) [[unlikely]]
      use_block(block_ - 1, kBlockFrames);
    std::destroy_at(--next_);
  }

private:
  static constexpr std::size_t kBlockFrames = 256;
  struct alignas(Frame) Storage {
    std::byte bytes[sizeof(Frame)];
  };

  [[gnu::cold, gnu::noinline]] void next_block() {
    std::size_t next = begin_ == nullptr ? 0 : block_ + 1;
    if (next == blocks_.size()) blocks_.push_back(std::make_unique<Storage[]>(kBlockFrames));
    use_block(next, 0);
  }
  // Block `block`'s frames, the first `used` of them in use.
  void use_block(std::size_t block, std::size_t used) {
    block_ = block;
    begin_ = reinterpret_cast<Frame*>(blocks_[block].get());
    end_ = begin_ + kBlockFrames;
    next_ = begin_ + used;
  }

  std::vector<std::unique_ptr<Storage[]>> blocks_;
  std::size_t block_ = 0; // the block in use
  Frame* begin_ = nullptr;
  Frame* end_ = nullptr;
  Frame* next_ = nullptr; // the first free frame
};

BytecodeFunc::BytecodeFunc(bc::Function function, const tir::Tcx& tcx, wasm::Val unit,
                           FrameStack& frames, Activations& activations,
                           BorrowCell<Metrics>& metrics, Coverage coverage)
    : function_(std::move(function)), result_(translate_ty(function_.ret_ty)),
      body_(decode(function_, tcx.globals.structs, unit,
                   /*thread_jumps=*/coverage == Coverage::Skipped)),
      frame_slots_(body_.locals + body_.constants.size()),
      records_coverage_(coverage == Coverage::Recorded), frames_(frames), activations_(activations),
      metrics_(metrics) {
  for (bc::LocalIdx i = 0; i < function_.num_params; ++i)
    params_.emplace_back(translate_ty(function_.locals->value(i).ty));
  const std::size_t typed = function_.locals->size();
  auto type_of = [&](std::uint32_t slot) {
    return slot < typed ? function_.locals->value(static_cast<bc::LocalIdx>(slot)).ty : Type{};
  };
  for (std::uint32_t slot : body_.arg_slots)
    arg_types_.push_back(type_of(slot));
  returns_typed_ = std::ranges::all_of(body_.code, [&](const Instr& instr) {
    if (instr.code != Code::Return) return true;
    if (instr.a >= body_.locals) return result_.matches(body_.constants[instr.a - body_.locals]);
    return type_of(instr.a) == function_.ret_ty;
  });
  caches_.resize(body_.caches);
  write_caches_.resize(body_.write_caches);
  texts_.resize(body_.texts.size());
  constexpr std::string_view kTarget = "orvel::interp";
  if (log::enabled(kTarget, log::Level::Debug)) {
    // The code in order, each block's label where it starts: a block whose
    // jump was threaded starts where the jump led.
    std::vector<std::vector<std::size_t>> labels(body_.code.size());
    for (std::size_t b = 0; b < body_.blocks.size(); ++b)
      labels[body_.blocks[b].start].push_back(b);
    std::string text;
    for (std::size_t i = 0; i < body_.code.size(); ++i) {
      for (std::size_t b : labels[i])
        text += "bb" + std::to_string(b) + ":\n";
      text += "  " + disassemble(body_.code[i]) + "\n";
    }
    ORVEL_LOG(kTarget, Debug, "Interpreted code of {} ({} locals, {} constants):\n{}",
              function_.name.text(), body_.locals, body_.constants.size(), text);
  }
  const void* const* handlers =
      records_coverage_ ? Frame::handlers<true>() : Frame::handlers<false>();
  for (auto& instr : body_.code)
    instr.handler = handlers[static_cast<std::size_t>(instr.code)];
}

bool BytecodeFunc::has_params(std::size_t leading, std::span<const Type> types) const {
  if (leading + types.size() != function_.num_params) return false;
  for (std::size_t i = 0; i < types.size(); ++i)
    if (types[i] != function_.locals->value(static_cast<bc::LocalIdx>(leading + i)).ty)
      return false;
  return true;
}

void BytecodeFunc::make_coverage() const {
  coverage_ = CoverageHandle::of(metrics_, function_.name, function_.body.locations->size());
}

void BytecodeFunc::find_calls() const {
  calls_ = &metrics_.write()->calls[function_.name];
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
                                           wasm::Caller& caller, std::span<const Val> args,
                                           wasm::Func entered, Frame* parent)
    : func_(func), body_(func.body()), rt_(rt), caller_(caller), frames_(func.frames()),
      coverage_(func.records_coverage() ? &func.coverage() : nullptr), entered_(entered),
      parent_(parent) {
  std::size_t locals = body_.locals;
  mark_ = frames_.push(func.frame_slots(), slots_);
  std::size_t given = std::min(args.size(), locals);
  if (args.data() != slots_) {
    for (std::size_t i = 0; i < given; ++i)
      std::construct_at(slots_ + i, args[i]);
  }
  if (body_.checks_presence) {
    for (std::size_t i = given; i < locals; ++i)
      std::construct_at(slots_ + i, absent());
  }
  std::uninitialized_copy(body_.constants.begin(), body_.constants.end(), slots_ + locals);
}

namespace {

// What an interpreted call of `func` does once it has its level of the call
// depth, before its frame exists: the second call compiles the function (this
// call and calls through references taken earlier still run here). Then the
// frame must have room: compiling takes none. Inlined into both kinds of call.
[[gnu::always_inline]] inline std::optional<wasm::Error>
prepare(const BytecodeFunc& func, const Runtime& rt, wasm::Store& store) {
  if (!rt.disable_jit()) {
    if (func.register_call()) {
      if (auto compiled = rt.jit(func.function(), store); !compiled) return compiled.error();
    }
  }
  return std::nullopt;
}

// The engine's checks after an interpreted call of `callee` as `f` returned
// `value`: the pending failure, then the result's type (its quick check
// first).
[[gnu::always_inline]] inline std::optional<wasm::Error>
check_return(const Runtime& rt, const BytecodeFunc& callee, wasm::Func f, const Val& value) {
  if (auto failure = rt.pending_failure()) [[unlikely]]
    return failure;
  if (!callee.returns(value)) [[unlikely]] {
    if (auto ok = wasm::check_host_results(f.type(), std::span(&value, 1)); !ok) return ok.error();
  }
  return std::nullopt;
}

// The engine's call of `func`: the root of a loop. Each activation is one
// level of the engine's call depth, whoever calls.
[[gnu::always_inline]] inline Result<Val> activate(const BytecodeFunc& func, const Runtime& rt,
                                                   wasm::Caller& caller,
                                                   std::span<const Val> args) {
  wasm::HostCallLevel level(caller.store());
  if (!level.entered()) [[unlikely]]
    return std::unexpected(wasm::trap_error(wasm::Trap::StackExhausted));
  if (auto refused = prepare(func, rt, caller.store())) [[unlikely]]
    return std::unexpected(std::move(*refused));
  if (!func.frames().make_room(func.frame_slots())) [[unlikely]]
    return std::unexpected(wasm::trap_error(wasm::Trap::StackExhausted));
  Frame frame(func, rt, caller, args);
  return frame.eval();
}

} // namespace

Result<Val> BytecodeFunc::call(const Runtime& rt, wasm::Caller& caller,
                               std::span<const Val> args) const {
  return activate(*this, rt, caller, args);
}

// An interpreted callee's type is the one register_function made of its
// rt_type(): the engine's checks run only where the quick ones fail, to say
// why. Inlined into every kind of call, which then make one native call per
// interpreted one. The arguments are written at the top of the frame stack,
// where an interpreted callee's frame starts.
template <std::size_t N>
[[gnu::always_inline]] inline Result<Val>
Frame::call_function(wasm::Func f, const Val (&leading)[N], const Site& site, Entry& entry) {
  if (f.raw() != site.callee) [[unlikely]]
    learn_callee(f, N, site);
  const BytecodeFunc* callee = interpreted(site.callee_host_data);
  std::size_t count = N + site.count;
  if (!frames_.make_room(callee != nullptr ? callee->frame_slots() : count)) [[unlikely]]
    return call_gathered(f, callee, leading, site);
  Val* args = frames_.top();
  std::uninitialized_copy(leading, leading + N, args);
  gather(site, args + N);
  std::span<const Val> given(args, count);
  if (callee == nullptr) {
    // Held below the frames of any interpreted call the callee makes.
    FrameStack::Mark mark = frames_.push(count, args);
    auto value = rt_.call(caller_.store(), f, given);
    frames_.pop(mark);
    return value;
  }
  if (!(site.args_typed ? callee->accepts_leading(args, N) : callee->accepts(given))) [[unlikely]] {
    if (auto ok = f.check_args(given); !ok) return std::unexpected(ok.error());
  }
  entry = {callee, f, given};
  return Val();
}

void Frame::learn_callee(wasm::Func f, std::size_t leading, const Site& site) const {
  site.callee = f.raw();
  site.callee_host_data = f.host_data();
  const BytecodeFunc* callee = interpreted(site.callee_host_data);
  site.args_typed =
      callee != nullptr && callee->has_params(leading, func_.arg_types(site.args, site.count));
}

// A call without room for its arguments on the frame stack (an interpreted
// callee then fails for want of a frame, after the checks of any call).
template <std::size_t N>
Result<Val> Frame::call_gathered(wasm::Func f, const BytecodeFunc* callee, const Val (&leading)[N],
                                 const Site& site) {
  Gathered args(0);
  for (const Val& value : leading)
    args.push_back(value);
  gather(site, args);
  if (callee == nullptr) return rt_.call(caller_.store(), f, values(args));
  if (!callee->accepts(values(args))) [[unlikely]] {
    if (auto ok = f.check_args(values(args)); !ok) return std::unexpected(ok.error());
  }
  return enter(f, *callee, values(args));
}

[[gnu::always_inline]] inline Result<Val> Frame::enter(wasm::Func f, const BytecodeFunc& callee,
                                                       std::span<const Val> args) {
  wasm::Caller caller(caller_.store(), nullptr);
  auto value = activate(callee, rt_, caller, args);
  if (!value) return value;
  if (auto refused = check_return(rt_, callee, f, *value)) return std::unexpected(*refused);
  return *value;
}

wasm::Error Frame::program_failure(std::string message) const {
  return rt_.fail_program(message);
}

wasm::Error Frame::missing(std::uint32_t local) {
  return ice("missing local: x" + std::to_string(local));
}

[[gnu::always_inline]] inline void Frame::gather(const Site& site, Gathered& out) const {
  const std::uint32_t* slot = body_.arg_slots.data() + site.args;
  for (std::uint32_t i = 0; i < site.count; ++i)
    out.push_back(slots_[slot[i]]);
}

[[gnu::always_inline]] inline void Frame::gather(const Site& site, Val* out) const {
  const std::uint32_t* slot = body_.arg_slots.data() + site.args;
  for (std::uint32_t i = 0; i < site.count; ++i)
    std::construct_at(out + i, slots_[slot[i]]);
}

Result<Val> Frame::fail(Frame* frame, const Frame* root, const BlockCode* recording,
                        const Instr* pc, wasm::Error error) {
  for (;;) {
    if (recording != nullptr) frame->record(*recording, pc->location);
    if (frame == root) return std::unexpected(std::move(error));
    recording = frame->parent_->recording_;
    pc = frame->parent_->pc_;
    frame = leave(frame);
  }
}

[[gnu::always_inline]] inline Frame* Frame::leave(Frame* frame) {
  Frame* parent = frame->parent_;
  --frame->caller_.store().host_depth();
  frame->func_.activations().pop();
  return parent;
}

Val* Frame::stack_element(Val handle, std::uint32_t index) {
  if (handle.slot().i32 < 0) return nullptr;
  auto entry = static_cast<std::size_t>(handle.slot().i32);
  if (stack_ == nullptr || entry >= stack_->values.size() || index >= stack_->values[entry].size())
    return nullptr;
  return &stack_->values[entry][index];
}

[[gnu::always_inline]] inline bool Frame::write_part(Val object, bool element, std::uint32_t index,
                                                     Val value, wasm::WriteCache& cache) {
  if (object.kind() == Val::Kind::I32) {
    Val* slot = stack_element(object, index);
    if (slot != nullptr) *slot = value;
    return slot != nullptr;
  }
  return element ? wasm::write_element(object, index, value, cache)
                 : wasm::write_field(object, index, value, cache);
}

void Frame::record(const BlockCode& block, bc::LocationIdx location) {
  for (bc::LocationIdx l = block.first; l <= location; ++l)
    coverage_->insert(l);
}

wasm::Error Frame::failure(const Instr& instr) {
  const Val a = slots_[instr.a];
  const Val b = slots_[instr.b];
  switch (instr.code) {
  case Code::IntAdd:
  case Code::IntSub:
  case Code::IntMul:
  case Code::IntShl:
  case Code::IntShr:
  case Code::IntBitAnd:
  case Code::IntBitOr:
  case Code::IntExp:
  case Code::IntEq:
  case Code::IntNeq:
  case Code::IntLt:
  case Code::IntGt:
  case Code::IntLe:
  case Code::IntGe:
  case Code::IntLtBranch:
  case Code::IntLeBranch:
  case Code::IntGtBranch:
  case Code::IntGeBranch:
  case Code::IntEqBranch:
  case Code::IntNeqBranch:
  case Code::IntDiv:
  case Code::IntRem:
    for (Val v : {a, b})
      if (auto x = read_i32(v); !x) return x.error();
    if (instr.code == Code::IntDiv || instr.code == Code::IntRem)
      return wasm::trap_error(wasm::Trap::DivByZero);
    break;
  case Code::FloatAdd:
  case Code::FloatSub:
  case Code::FloatMul:
  case Code::FloatDiv:
  case Code::FloatRem:
  case Code::FloatExp:
  case Code::FloatEq:
  case Code::FloatNeq:
  case Code::FloatLt:
  case Code::FloatGt:
  case Code::FloatLe:
  case Code::FloatGe:
    for (Val v : {a, b})
      if (auto x = read_f32(v); !x) return x.error();
    break;
  case Code::FlagOp:
    for (Val v : {a, b})
      if (auto x = read_bool(v); !x) return x.error();
    break;
  case Code::IntToFloat:
    if (auto x = read_i32(a); !x) return x.error();
    break;
  case Code::Branch: return read_bool(a).error();
  case Code::CheckPresent: return missing(instr.a);
  case Code::Load: return part_failure(a, true, read_index(b), std::nullopt);
  case Code::Field: return part_failure(a, false, instr.b, std::nullopt);
  case Code::Store: return part_failure(slots_[instr.d], true, read_index(b), a);
  case Code::StoreField: return part_failure(slots_[instr.d], false, instr.b, a);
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
    bool known = stack_ != nullptr && entry < stack_->values.size();
    if (element && known && *index >= stack_->values[entry].size())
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
      return ice("failed to set field", written.error());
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
      return ice("failed to set array index", written.error());
  }
  unreachable();
}

Result<Val> Frame::text_op(const Instr& instr) {
  auto a = read_extern(slots_[instr.a]);
  if (!a) return std::unexpected(a.error());
  auto b = read_extern(slots_[instr.b]);
  if (!b) return std::unexpected(b.error());
  auto op = static_cast<ast::Binop>(instr.x);
  if (op == ast::Binop::Concat) return concat_texts(caller_.store(), *a, *b);
  return Val::i32(ast::string_compare(op, a->text(), b->text()));
}

Result<Val> Frame::text(std::uint32_t literal) {
  Val& made = func_.text(literal);
  if (made.kind() != Val::Kind::ExternRef) {
    auto text = new_text(caller_.store(), body_.texts[literal]);
    if (!text) return text;
    made = *text;
  }
  return made;
}

Result<Val> Frame::to_interface(const Instr& instr) {
  const Site& site = body_.sites[instr.x];
  auto table = rt_.interface_table(caller_.store(), site.name, site.other);
  if (!table) return table;
  const Val pair[] = {slots_[instr.a], *table};
  return rt_.alloc_tuple(caller_.store(), pair, &site.pair);
}

wasm::Func Frame::named(const Site& site) const {
  if (site.version != rt_.functions_version()) [[unlikely]] {
    site.func = rt_.lookup(site.name).raw();
    site.version = rt_.functions_version();
  }
  return wasm::Func(site.func);
}

Result<Val> Frame::closure(const Instr& instr) {
  const Site& site = body_.sites[instr.x];
  Gathered env_values(0);
  gather(site, env_values);
  auto env = rt_.alloc_tuple(caller_.store(), values(env_values), &site.tuple);
  if (!env) return env;
  const Val pair[] = {Val::funcref(named(site)), *env};
  return rt_.alloc_tuple(caller_.store(), pair, &site.pair);
}

Result<Val> Frame::alloc(const Instr& instr) {
  const Site& site = body_.sites[instr.x];
  Gathered elements(0);
  gather(site, elements);
  if (site.loc == bc::AllocLoc::Heap) {
    if (site.alloc != bc::AllocKind::Array)
      return rt_.alloc_tuple(caller_.store(), values(elements), &site.tuple);
    return rt_.alloc_array(caller_.store(), values(elements), site.empty_elem);
  }
  // A stack entry is no engine struct, yet has the heap's limits.
  if (site.alloc != bc::AllocKind::Array && elements.size() > kMaxTupleFields)
    return std::unexpected(too_many_fields());
  auto [entry, handle] = stack_entry(site.entry);
  entry->assign(elements.begin(), elements.end());
  return Val::i32(handle);
}

Result<Val> Frame::alloc_copy(const Instr& instr) {
  const Site& site = body_.sites[instr.x];
  Val copied = slots_[instr.a];
  auto len = read_i32(slots_[instr.b]);
  if (!len) return std::unexpected(len.error());
  if (*len < 0)
    return std::unexpected(program_failure("negative array length: " + std::to_string(*len)));
  if (static_cast<std::uint32_t>(*len) > wasm::kMaxArrayLength)
    return std::unexpected(wasm::trap_error(wasm::Trap::ArrayTooLarge));
  auto copies = static_cast<std::size_t>(*len);
  if (site.loc == bc::AllocLoc::Heap)
    return rt_.alloc_array_of(caller_.store(), copied, static_cast<std::uint32_t>(copies),
                              site.empty_elem);
  auto [entry, handle] = stack_entry(site.entry);
  entry->assign(copies, copied);
  return Val::i32(handle);
}

std::pair<ValVec*, std::int32_t> Frame::stack_entry(std::uint32_t reuse) {
  if (stack_ == nullptr) {
    stack_ = std::make_unique<StackEntries>();
    stack_->by_site.assign(body_.reusing_sites, -1);
  }
  auto& [entries, by_site] = *stack_;
  if (reuse != Site::kFreshEntry) {
    if (std::int32_t entry = by_site[reuse]; entry >= 0) return {&entries[entry], entry};
  }
  if (entries.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    panic("failed to convert usize -> i32");
  auto handle = static_cast<std::int32_t>(entries.size());
  entries.emplace_back();
  if (reuse != Site::kFreshEntry) by_site[reuse] = handle;
  return {&entries.back(), handle};
}

wasm::Error Frame::not_a_closure(Val callee) {
  auto closure = struct_ref(callee);
  if (!closure) return closure.error();
  auto field0 = closure->get(bc::kClosureFunc);
  if (!field0) return field0.error();
  auto func = func_ref(*field0);
  if (!func) return func.error();
  auto env = closure->get(bc::kClosureEnv);
  if (!env) return env.error();
  unreachable();
}

// Inlined into the main loop: the call would cost as much as the checks.
[[gnu::always_inline]] inline Result<Val> Frame::call(const Instr& instr, Entry& entry) {
  const Site& site = body_.sites[instr.x];
  Val callee = slots_[instr.a];
  // The engine reads a bound function as field 0 called with field 1.
  static_assert(bc::kClosureFunc == 0 && bc::kClosureEnv == 1);
  auto closure = wasm::read_bound_func(callee, site.cache);
  if (!closure) [[unlikely]]
    return std::unexpected(not_a_closure(callee));
  const Val leading[] = {closure->arg};
  return call_function(closure->func, leading, site, entry);
}

[[gnu::always_inline]] inline Result<Val> Frame::call_unit(wasm::Func f, const Site& site,
                                                           Entry& entry) {
  const Val leading[] = {slots_[body_.locals]}; // the unit value
  return call_function(f, leading, site, entry);
}

Result<Val> Frame::method_call(const Instr& instr, Entry& entry) {
  const Site& site = body_.sites[instr.x];
  auto pair = struct_ref(slots_[instr.a]);
  if (!pair) return std::unexpected(pair.error());
  auto object = pair->get(bc::kInterfaceObject);
  if (!object) return object;
  auto table_value = pair->get(bc::kInterfaceTable);
  if (!table_value) return table_value;
  auto table = struct_ref(*table_value);
  if (!table) return std::unexpected(table.error());
  auto slot = table->get(site.method);
  if (!slot) return slot;
  auto func = func_ref(*slot);
  if (!func) return std::unexpected(func.error());
  const Val leading[] = {slots_[body_.locals], *object}; // the unit value, the receiver
  return call_function(*func, leading, site, entry);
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
  return func_.records_coverage() ? execute<true>(this, nullptr) : execute<false>(this, nullptr);
}

template <bool kRecords> const void* const* Frame::handlers() {
  static const void* const* table = [] {
    const void* const* found = nullptr;
    (void)execute<kRecords>(nullptr, &found);
    return found;
  }();
  return table;
}

// The dispatch loop. Each handler ends by jumping to the next instruction's
// handler (NEXT) or to a block's first (ENTER); a failing one jumps to `fail`
// with the error, `pc` at the failing instruction.
template <bool kRecords> Result<Val> Frame::execute(Frame* frame, const void* const** handlers) {
  static const void* const kHandlers[] = {
#define ORVEL_INTERP_HANDLER(name, fields, effect) &&op_##name,
      ORVEL_INTERP_CODES(ORVEL_INTERP_HANDLER)
#undef ORVEL_INTERP_HANDLER
  };
  if (frame == nullptr) {
    *handlers = kHandlers;
    return Val();
  }
  using Kind = Val::Kind;
  Frame* const root = frame;
  Frame* fp = frame; // the frame running
  Activations& entered = frame->func_.activations();
  Val* s = fp->slots_;
  const Instr* code = fp->body_.code.data();
  const BlockCode* blocks = fp->body_.blocks.data();
  const BlockCode* recording = nullptr; // the block being entered uncovered
  const Instr* pc = nullptr;
  wasm::Func callee(nullptr); // of a call with the unit environment
  Entry entry;                // of a call the loop enters

#define DISPATCH() goto * pc->handler
#define NEXT()                                                                                     \
  do {                                                                                             \
    ++pc;                                                                                          \
    DISPATCH();                                                                                    \
  } while (0)
#define CASE(name) op_##name:
#define FAIL_WITH(err) return fail(fp, root, recording, pc, err)
#define FAIL() FAIL_WITH(fp->failure(*pc))
  // Leaves the current block, recording its locations when it was entered
  // uncovered, and enters block `target`.
#define ENTER(target)                                                                              \
  do {                                                                                             \
    const BlockCode& next_block = blocks[target];                                                  \
    if constexpr (kRecords) {                                                                      \
      if (recording != nullptr) [[unlikely]] {                                                     \
        fp->record(*recording, recording->last);                                                   \
        recording = nullptr;                                                                       \
      }                                                                                            \
      if (!fp->coverage_->contains(next_block.last)) [[unlikely]]                                  \
        recording = &next_block;                                                                   \
    }                                                                                              \
    pc = code + next_block.start;                                                                  \
    DISPATCH();                                                                                    \
  } while (0)
#define SET(slot, value) std::construct_at(s + (slot), value)
  // Goes on in frame `fp` where it left off for a call (a new frame has
  // neither).
#define RELOAD()                                                                                   \
  do {                                                                                             \
    s = fp->slots_;                                                                                \
    code = fp->body_.code.data();                                                                  \
    blocks = fp->body_.blocks.data();                                                              \
    pc = fp->pc_;                                                                                  \
    recording = fp->recording_;                                                                    \
  } while (0)
#define INT_OP(name, expr)                                                                         \
  CASE(name) {                                                                                     \
    const Val &A = s[pc->a], &B = s[pc->b];                                                        \
    if (!both_i32(A, B)) [[unlikely]]                                                              \
      FAIL();                                                                                      \
    std::int32_t x = A.slot().i32, y = B.slot().i32;                                               \
    SET(pc->d, Val::i32(expr));                                                                    \
    NEXT();                                                                                        \
  }
#define FLOAT_OP(name, expr)                                                                       \
  CASE(name) {                                                                                     \
    const Val &A = s[pc->a], &B = s[pc->b];                                                        \
    if (!both_f32(A, B)) [[unlikely]]                                                              \
      FAIL();                                                                                      \
    float x = A.slot().f32, y = B.slot().f32;                                                      \
    SET(pc->d, expr);                                                                              \
    NEXT();                                                                                        \
  }
#define INT_BRANCH(name, cmp)                                                                      \
  CASE(name) {                                                                                     \
    const Val &A = s[pc->a], &B = s[pc->b];                                                        \
    if (!both_i32(A, B)) [[unlikely]]                                                              \
      FAIL();                                                                                      \
    ENTER(A.slot().i32 cmp B.slot().i32 ? pc->x : pc->d);                                          \
  }
  // A call-making handler: stores its result or fails. The result's scope
  // ends before the dispatch, which as an indirect jump runs no destructor.
#define MADE(name, expr)                                                                           \
  CASE(name) {                                                                                     \
    {                                                                                              \
      Result<Val> made = expr;                                                                     \
      if (!made) FAIL_WITH(std::move(made.error()));                                               \
      SET(pc->d, *made);                                                                           \
    }                                                                                              \
    NEXT();                                                                                        \
  }
  // A call: stores its result, fails, or enters the interpreted callee.
#define CALL(name, expr)                                                                           \
  CASE(name) {                                                                                     \
    {                                                                                              \
      Result<Val> made = expr;                                                                     \
      if (entry.callee != nullptr) goto enter;                                                     \
      if (!made) FAIL_WITH(std::move(made.error()));                                               \
      SET(pc->d, *made);                                                                           \
    }                                                                                              \
    NEXT();                                                                                        \
  }

  ENTER(0);

  CASE(Move) {
    SET(pc->d, s[pc->a]);
    NEXT();
  }
  INT_OP(IntAdd, ast::int_binop(ast::Binop::Add, x, y))
  INT_OP(IntSub, ast::int_binop(ast::Binop::Sub, x, y))
  INT_OP(IntMul, ast::int_binop(ast::Binop::Mul, x, y))
  INT_OP(IntShl, ast::int_binop(ast::Binop::Shl, x, y))
  INT_OP(IntShr, ast::int_binop(ast::Binop::Shr, x, y))
  INT_OP(IntBitAnd, ast::int_binop(ast::Binop::BitAnd, x, y))
  INT_OP(IntBitOr, ast::int_binop(ast::Binop::BitOr, x, y))
  INT_OP(IntExp, ast::int_binop(ast::Binop::Exp, x, y))
  INT_OP(IntEq, ast::int_binop(ast::Binop::Eq, x, y))
  INT_OP(IntNeq, ast::int_binop(ast::Binop::Neq, x, y))
  INT_OP(IntLt, ast::int_binop(ast::Binop::Lt, x, y))
  INT_OP(IntGt, ast::int_binop(ast::Binop::Gt, x, y))
  INT_OP(IntLe, ast::int_binop(ast::Binop::Le, x, y))
  INT_OP(IntGe, ast::int_binop(ast::Binop::Ge, x, y))
  CASE(IntDiv) {
    const Val &A = s[pc->a], &B = s[pc->b];
    if (!both_i32(A, B) || ast::int_fails(ast::Binop::Div, B.slot().i32)) [[unlikely]]
      FAIL();
    SET(pc->d, Val::i32(ast::int_binop(ast::Binop::Div, A.slot().i32, B.slot().i32)));
    NEXT();
  }
  CASE(IntRem) {
    const Val &A = s[pc->a], &B = s[pc->b];
    if (!both_i32(A, B) || ast::int_fails(ast::Binop::Rem, B.slot().i32)) [[unlikely]]
      FAIL();
    SET(pc->d, Val::i32(ast::int_binop(ast::Binop::Rem, A.slot().i32, B.slot().i32)));
    NEXT();
  }
  FLOAT_OP(FloatAdd, Val::f32(ast::float_arith(ast::Binop::Add, x, y)))
  FLOAT_OP(FloatSub, Val::f32(ast::float_arith(ast::Binop::Sub, x, y)))
  FLOAT_OP(FloatMul, Val::f32(ast::float_arith(ast::Binop::Mul, x, y)))
  FLOAT_OP(FloatDiv, Val::f32(ast::float_arith(ast::Binop::Div, x, y)))
  FLOAT_OP(FloatRem, Val::f32(ast::float_arith(ast::Binop::Rem, x, y)))
  FLOAT_OP(FloatExp, Val::f32(ast::float_arith(ast::Binop::Exp, x, y)))
  FLOAT_OP(FloatEq, Val::i32(ast::float_compare(ast::Binop::Eq, x, y)))
  FLOAT_OP(FloatNeq, Val::i32(ast::float_compare(ast::Binop::Neq, x, y)))
  FLOAT_OP(FloatLt, Val::i32(ast::float_compare(ast::Binop::Lt, x, y)))
  FLOAT_OP(FloatGt, Val::i32(ast::float_compare(ast::Binop::Gt, x, y)))
  FLOAT_OP(FloatLe, Val::i32(ast::float_compare(ast::Binop::Le, x, y)))
  FLOAT_OP(FloatGe, Val::i32(ast::float_compare(ast::Binop::Ge, x, y)))
  CASE(FlagOp) {
    const Val &A = s[pc->a], &B = s[pc->b];
    auto x = static_cast<std::uint32_t>(A.slot().i32), y = static_cast<std::uint32_t>(B.slot().i32);
    if (!both_i32(A, B) || x > 1 || y > 1) [[unlikely]]
      FAIL();
    SET(pc->d, Val::i32(ast::bool_binop(static_cast<ast::Binop>(pc->x), x, y)));
    NEXT();
  }
  CASE(SameOp) {
    bool same = same_object(s[pc->a], s[pc->b]);
    SET(pc->d, Val::i32(static_cast<ast::Binop>(pc->x) == ast::Binop::Eq ? same : !same));
    NEXT();
  }
  CASE(UnitSameOp) {
    SET(pc->d, Val::i32(static_cast<ast::Binop>(pc->x) == ast::Binop::Eq));
    NEXT();
  }
  CASE(IntToFloat) {
    const Val& A = s[pc->a];
    if (A.kind() != Kind::I32) [[unlikely]]
      FAIL();
    SET(pc->d, Val::f32(static_cast<float>(A.slot().i32)));
    NEXT();
  }
  CASE(Load) {
    const Val &object = s[pc->a], &index = s[pc->b];
    if (index.kind() != Kind::I32 || index.slot().i32 < 0) [[unlikely]]
      FAIL();
    auto i = static_cast<std::uint32_t>(index.slot().i32);
    // Stack entries, the common case of optimised code.
    if (object.kind() == Kind::I32) {
      const Val* slot = fp->stack_element(object, i);
      if (slot == nullptr) [[unlikely]]
        FAIL();
      SET(pc->d, *slot);
      NEXT();
    }
    auto part = wasm::read_element(object, i, fp->func_.cache(pc->x));
    if (!part) [[unlikely]]
      FAIL();
    SET(pc->d, *part);
    NEXT();
  }
  CASE(Field) {
    const Val& object = s[pc->a];
    if (object.kind() == Kind::I32) {
      const Val* slot = fp->stack_element(object, pc->b);
      if (slot == nullptr) [[unlikely]]
        FAIL();
      SET(pc->d, *slot);
      NEXT();
    }
    auto part = wasm::read_field(object, pc->b, fp->func_.cache(pc->x));
    if (!part) [[unlikely]]
      FAIL();
    SET(pc->d, *part);
    NEXT();
  }
  CASE(Store) {
    const Val& index = s[pc->b];
    if (index.kind() != Kind::I32 || index.slot().i32 < 0 ||
        !fp->write_part(s[pc->d], true, static_cast<std::uint32_t>(index.slot().i32), s[pc->a],
                        fp->func_.write_cache(pc->x))) [[unlikely]]
      FAIL();
    NEXT();
  }
  CASE(StoreField) {
    if (!fp->write_part(s[pc->d], false, pc->b, s[pc->a], fp->func_.write_cache(pc->x)))
        [[unlikely]]
      FAIL();
    NEXT();
  }
  MADE(Text, fp->text(pc->x))
  MADE(TextOp, fp->text_op(*pc))
  MADE(ToInterface, fp->to_interface(*pc))
  MADE(Closure, fp->closure(*pc))
  CASE(FuncOf) {
    SET(pc->d, Val::funcref(fp->named(fp->body_.sites[pc->x])));
    NEXT();
  }
  MADE(Alloc, fp->alloc(*pc))
  MADE(AllocCopy, fp->alloc_copy(*pc))
  CALL(Call, fp->call(*pc, entry))
  // The two calls with the unit environment share one copy of the call.
  CASE(CallNamed) {
    callee = fp->named(fp->body_.sites[pc->x]);
    goto call_unit;
  }
  CASE(CallFunc) {
    callee = wasm::Func(static_cast<wasm::FuncInst*>(s[pc->a].slot().ref));
    goto call_unit;
  }
call_unit : {
  {
    Result<Val> made = fp->call_unit(callee, fp->body_.sites[pc->x], entry);
    if (entry.callee != nullptr) goto enter;
    if (!made) FAIL_WITH(std::move(made.error()));
    SET(pc->d, *made);
  }
  NEXT();
}
  CALL(MethodCall, fp->method_call(*pc, entry))
  // An interpreted call from interpreted code: the checks of an engine call,
  // then the callee's frame, on the arguments at the top of the frame stack.
enter : {
  const BytecodeFunc& called = *entry.callee;
  entry.callee = nullptr;
  wasm::Store& store = fp->caller_.store();
  if (store.call_depth() >= wasm::kMaxCallDepth) [[unlikely]]
    FAIL_WITH(wasm::trap_error(wasm::Trap::StackExhausted));
  if (auto refused = prepare(called, fp->rt_, store)) [[unlikely]]
    FAIL_WITH(std::move(*refused));
  ++store.host_depth();
  fp->pc_ = pc;
  fp->recording_ = recording;
  fp = &entered.push(called, fp->rt_, fp->caller_, entry.args, entry.func, fp);
  RELOAD(); // a new frame: no call left, no block being entered
  ENTER(0);
}
  CASE(CheckPresent) {
    if (is_absent(s[pc->a])) [[unlikely]]
      FAIL();
    NEXT();
  }
  CASE(Jump) {
    ENTER(pc->x);
  }
  CASE(Branch) {
    const Val& cond = s[pc->a];
    if (cond.kind() != Kind::I32 || static_cast<std::uint32_t>(cond.slot().i32) > 1) [[unlikely]]
      FAIL();
    ENTER(cond.slot().i32 ? pc->x : pc->b);
  }
  INT_BRANCH(IntLtBranch, <)
  INT_BRANCH(IntLeBranch, <=)
  INT_BRANCH(IntGtBranch, >)
  INT_BRANCH(IntGeBranch, >=)
  INT_BRANCH(IntEqBranch, ==)
  INT_BRANCH(IntNeqBranch, !=)
  CASE(Return) {
    if (recording != nullptr) [[unlikely]]
      fp->record(*recording, recording->last);
    if (fp == root) return s[pc->a];
    {
      const Val value = s[pc->a];
      const BytecodeFunc& returning = fp->func_;
      wasm::Func called = fp->entered_;
      fp = leave(fp);
      RELOAD();
      if (auto refused = check_return(fp->rt_, returning, called, value)) [[unlikely]]
        FAIL_WITH(std::move(*refused));
      SET(pc->d, value);
    }
    NEXT();
  }
  CASE(NoBlock) {
    panic("no basic block bb" + std::to_string(pc->x));
  }

#undef DISPATCH
#undef NEXT
#undef CASE
#undef FAIL_WITH
#undef FAIL
#undef ENTER
#undef SET
#undef INT_OP
#undef FLOAT_OP
#undef INT_BRANCH
#undef MADE
#undef CALL
#undef RELOAD
}

namespace {

class FrameInterpreter final : public Interpreter {
public:
  explicit FrameInterpreter(Coverage coverage) : coverage_(coverage) {}

  std::shared_ptr<const WasmFunc> interpret(const Runtime& rt, bc::Function function) override {
    return std::make_shared<const BytecodeFunc>(std::move(function), rt.tcx(), rt.unit(), frames_,
                                                activations_, rt.metrics_lock(), coverage_);
  }

private:
  FrameStack frames_;
  Activations activations_;
  Coverage coverage_;
};

} // namespace

std::unique_ptr<Interpreter> make_interpreter(Coverage coverage) {
  return std::make_unique<FrameInterpreter>(coverage);
}

} // namespace orvel::rt
