// Function-body validation in one pass over the bytes: a control stack of
// open blocks and an operand stack of types, as the standard algorithm does;
// each instruction is recorded with its resolved immediates.
#include "wasm/validator.h"

#include <array>
#include <fmt/format.h>

namespace orvel::wasm {

namespace {

// Marks a byte or sub-opcode with no instruction in the tables.
constexpr int16_t kNoOp = -1;

// single is indexed by the one-byte opcode and gc by the sub-opcode after the 0xFB prefix. Entries
// are kOpInfo indices.
struct OpTables {
  std::array<int16_t, 256> single{};
  std::array<int16_t, 32> gc{};
};

// Evaluated at compile time. A prefixed code of 32 or more would index past gc and fail the
// constant evaluation. If two entries share a code, the later one wins.
constexpr OpTables make_tables() {
  OpTables t;
  t.single.fill(kNoOp);
  t.gc.fill(kNoOp);
  for (size_t i = 0; i < std::size(kOpInfo); ++i) {
    const OpInfo& op = kOpInfo[i];
    (op.prefix ? t.gc[op.code] : t.single[op.code]) = int16_t(i);
  }
  return t;
}

constexpr OpTables kTables = make_tables();

// One open block. The bottom frame is the function body, so the loop in run() ends when that frame
// is popped.
struct Frame {
  Op op;              // Block, Loop, If, Else (an if after its else)
  bool unreachable;   // the rest of this block is dead so far
  bool dead;          // opened in dead code
  uint8_t arity;      // results: 0 or 1
  ValType result;     // when arity is 1
  uint32_t height;    // operand-stack height at entry
  uint32_t instr;     // index of the opening instruction (kNoIndex: the body)
  uint32_t init_mark; // length of the local-initialisation log at entry
};

// Validates one body: reads in_, appends an Instr to func_.code for each instruction, fills
// func_.locals and sets func_.max_height.
class Validator {
public:
  Validator(const Module& module, const std::vector<bool>& declared, uint32_t index, Reader& in,
            Function& func)
      : module_(module), declared_(declared), index_(index), in_(in), func_(func) {}

  void run();

private:
  // Errors.
  void error(std::string_view what);
  // Canonical types are printed by their index in this module, not by table id, so messages match
  // the module's own numbering.
  std::string describe(ValType t) const;

  // Operand stack.
  void push(ValType t) {
    stack_.push_back(t);
    // The highest height over the whole body; run() stores it in func_.max_height.
    if (stack_.size() > max_height_) max_height_ = uint32_t(stack_.size());
  }
  ValType pop();
  ValType pop(ValType expected);
  ValType pop_ref();
  void pop_results(const Frame& frame);
  void set_unreachable();

  // Immediates.
  uint32_t local_index();
  uint32_t func_index();
  const DefType* def_type(DefKind kind, std::string_view what);
  std::optional<std::optional<ValType>> block_type();
  void mem_arg(uint32_t natural_align);
  void need_memory();

  // Instructions.
  void locals();
  void step(Op op);
  void open(Op op);
  void else_();
  void end();
  void branch(bool conditional);
  void simple(Sig sig);
  void struct_op(Op op);
  void array_op(Op op);
  void cast(Op op);

  const Module& module_;
  const std::vector<bool>& declared_;
  uint32_t index_;
  Reader& in_;
  Function& func_;
  std::span<const DefType* const> types_{module_.types};

  std::vector<ValType> stack_;
  std::vector<Frame> frames_;
  std::vector<bool> initialized_;
  std::vector<uint32_t> init_log_;
  uint32_t max_height_ = 0;
  uint32_t instr_offset_ = 0;
  Instr cur_;
};

void Validator::error(std::string_view what) {
  // Does nothing once the reader has failed, so the first message is kept. The current instruction
  // is pushed only after step(), so func_.code.size() is its index.
  if (!in_.ok()) return;
  in_.fail_plain(fmt::format("function {}, instruction {} ({}) at byte {}: {}", index_,
                             func_.code.size(), info(cur_.op).text, instr_offset_, what));
}

std::string Validator::describe(ValType t) const {
  if (const DefType* def = t.def())
    return to_string(ValType::ref(HeapType::index(module_.type_index(def)), t.nullable()));
  return to_string(t);
}

ValType Validator::pop() {
  const Frame& frame = frames_.back();
  // Operands below the frame's entry height belong to outer blocks. In dead code an empty frame
  // yields Bot, which fits every expected type.
  if (stack_.size() == frame.height) {
    if (!frame.unreachable) error("operand stack underflow");
    return ValType::bot();
  }
  ValType t = stack_.back();
  stack_.pop_back();
  return t;
}

ValType Validator::pop(ValType expected) {
  const Frame& frame = frames_.back();
  if (stack_.size() == frame.height && !frame.unreachable) {
    error(fmt::format("expected an operand of type {} but the stack is empty", describe(expected)));
    // Returning the expected type lets the caller go on as if the operand had been there.
    return expected;
  }
  ValType t = pop();
  if (!is_subtype(t, expected))
    error(fmt::format("expected {} but found {}", describe(expected), describe(t)));
  return t;
}

ValType Validator::pop_ref() {
  ValType t = pop();
  // Bot is accepted, since dead code may pop it.
  if (!t.is_ref() && t.kind() != ValKind::Bot)
    error(fmt::format("expected a reference but found {}", describe(t)));
  return t;
}

void Validator::pop_results(const Frame& frame) {
  if (frame.arity) pop(frame.result);
}

// Drops the block's operands. Later pops in this block yield Bot until its end or else.
void Validator::set_unreachable() {
  Frame& frame = frames_.back();
  stack_.resize(frame.height);
  frame.unreachable = true;
}

uint32_t Validator::local_index() {
  uint32_t i = in_.u32();
  if (in_.ok() && i >= func_.locals.size())
    error(fmt::format("local index {} out of range ({} locals)", i, func_.locals.size()));
  // The result is 0 once the reader has failed; callers check in_.ok() before using it.
  return in_.ok() ? i : 0;
}

uint32_t Validator::func_index() {
  uint32_t i = in_.u32();
  if (in_.ok() && i >= module_.num_funcs())
    error(fmt::format("function index {} out of range ({} functions)", i, module_.num_funcs()));
  return in_.ok() ? i : 0;
}

const DefType* Validator::def_type(DefKind kind, std::string_view what) {
  uint32_t i = in_.u32();
  // Null on any failure, and callers stop at null.
  if (!in_.ok()) return nullptr;
  if (i >= types_.size()) {
    error(fmt::format("type index {} out of range ({} types)", i, types_.size()));
    return nullptr;
  }
  if (types_[i]->kind != kind) {
    error(fmt::format("type {} is not a {} type", i, what));
    return nullptr;
  }
  return types_[i];
}

// Empty (nullopt inside), one value type, or a failure (nullopt outside).
std::optional<std::optional<ValType>> Validator::block_type() {
  uint8_t code = in_.peek();
  // Peeked first, so the other forms can be decoded from the same byte.
  if (code == 0x40) {
    in_.u8();
    return std::optional<ValType>();
  }
  if (code & 0x40) { // a one-byte negative s33: a value type
    ValType t = read_val_type(in_, types_);
    if (!in_.ok()) return std::nullopt;
    return std::optional<ValType>(t);
  }
  // A type-index block type is consumed and then rejected.
  in_.s33();
  if (in_.ok()) error("block types with a type index are not supported");
  return std::nullopt;
}

void Validator::need_memory() {
  if (!module_.memory) error("no memory is defined");
}

void Validator::mem_arg(uint32_t natural_align) {
  need_memory();
  uint32_t align = in_.u32();
  // The alignment comes before the offset in the encoding, so it is read on the line above.
  cur_.set_mem_arg(in_.u32(), align);
  if (!in_.ok()) return;
  // Values of 64 and above are rejected as multi-memory. Example: i32.load (natural 2) with align
  // 3 fails as 2**3 exceeding 2**2.
  if (align >= 64)
    error("multiple memories are not supported");
  else if (align > natural_align)
    error(fmt::format("alignment 2**{} exceeds the natural 2**{}", align, natural_align));
}

void Validator::locals() {
  const DefType* type = func_.type;
  // Parameters come first among the locals, in order.
  func_.locals.assign(type->params.begin(), type->params.end());
  uint32_t groups = in_.count("local declaration", 2);
  for (uint32_t g = 0; g < groups && in_.ok(); ++g) {
    uint32_t n = in_.u32();
    ValType t = read_val_type(in_, types_);
    if (!in_.ok()) return;
    // Summed in 64 bits, so an n near 2^32 cannot wrap past the limit.
    if (uint64_t(func_.locals.size()) + n > kMaxLocals) {
      in_.fail(fmt::format("function {}: more than {} locals", index_, kMaxLocals));
      return;
    }
    func_.locals.insert(func_.locals.end(), n, t);
  }
  initialized_.resize(func_.locals.size());
  // Parameters and defaultable locals start initialised. A local of non-null reference type must
  // be set before it is read.
  for (size_t i = 0; i < func_.locals.size(); ++i)
    initialized_[i] = i < type->params.size() || func_.locals[i].defaultable();
}

void Validator::run() {
  locals();
  if (!in_.ok()) return;
  const DefType* type = func_.type;
  // The body's frame: its result comes from the function type, and kNoIndex marks it as having no
  // opening instruction.
  frames_.push_back(Frame{Op::Block, false, false, uint8_t(type->results.size()),
                          type->results.empty() ? ValType() : type->results[0], 0, kNoIndex, 0});
  while (!frames_.empty() && in_.ok()) {
    // Saved before decoding, so error messages point at the instruction's first byte.
    instr_offset_ = in_.offset();
    if (in_.at_end()) {
      in_.fail(fmt::format("function {}: the body ends before its final end", index_));
      return;
    }
    uint8_t byte = in_.u8();
    int16_t op = kNoOp;
    if (byte == 0xFB) {
      uint32_t sub = in_.u32();
      // A sub-opcode past the table is unknown, like an empty slot.
      if (sub < kTables.gc.size()) op = kTables.gc[sub];
      if (in_.ok() && op == kNoOp)
        in_.fail_at(
            instr_offset_,
            fmt::format("function {}: unknown or unsupported instruction 0xfb {}", index_, sub));
    } else {
      op = kTables.single[byte];
      if (in_.ok() && op == kNoOp)
        in_.fail_at(
            instr_offset_,
            fmt::format("function {}: unknown or unsupported opcode 0x{:02x}", index_, byte));
    }
    if (!in_.ok()) return;
    const Frame& frame = frames_.back();
    cur_ = Instr{};
    cur_.op = Op(op);
    // Instructions in dead code are still validated, with Bot filling missing operands, but they
    // are marked dead.
    cur_.dead = frame.unreachable || frame.dead;
    cur_.height = uint32_t(stack_.size());
    step(Op(op));
    // Pushed after step(), so during step() func_.code.size() is this instruction's own index.
    // open() and else_() rely on that.
    func_.code.push_back(cur_);
  }
  // The loop stops at the body's final end, so any bytes left are an error.
  if (in_.ok() && !in_.at_end())
    in_.fail(fmt::format("function {}: bytes after the end of the body", index_));
  func_.max_height = max_height_;
}

void Validator::step(Op op) {
  switch (op) {
  case Op::Unreachable: set_unreachable(); break;
  case Op::Nop: break;
  case Op::Block:
  case Op::Loop:
  case Op::If: open(op); break;
  case Op::Else: else_(); break;
  case Op::End: end(); break;
  case Op::Br: branch(false); break;
  case Op::BrIf: branch(true); break;
  case Op::Return: {
    // Return always checks against the function's results, however deep it is nested.
    const Frame& body = frames_.front();
    cur_.arity = body.arity;
    cur_.type = body.result;
    pop_results(body);
    set_unreachable();
    break;
  }
  case Op::Call:
  case Op::CallRef: {
    const DefType* callee;
    if (op == Op::Call) {
      cur_.set_func(func_index());
      if (!in_.ok()) return;
      callee = module_.func_type(cur_.func());
      // A direct call records the callee's type as a non-null reference.
      cur_.type = ValType::ref(HeapType::def(callee), false);
    } else {
      callee = def_type(DefKind::Func, "function");
      if (!callee) return;
      cur_.type = ValType::ref(HeapType::def(callee), true);
      // call_ref's reference sits above the arguments, so it is popped first.
      pop(cur_.type);
    }
    // The last parameter is on top, so they are popped in reverse. Example: for (i32 i64) -> f32
    // this pops i64, then i32, then pushes f32.
    for (size_t i = callee->params.size(); i-- > 0;)
      pop(callee->params[i]);
    for (ValType r : callee->results)
      push(r);
    break;
  }
  case Op::Drop: cur_.type = pop(); break;
  case Op::Select:
  case Op::SelectT: {
    std::optional<ValType> declared;
    if (op == Op::SelectT) {
      // A typed select must declare exactly one type.
      if (in_.count("select type", 1) != 1) {
        if (in_.ok()) error("select must declare exactly one type");
        return;
      }
      declared = read_val_type(in_, types_);
      if (!in_.ok()) return;
    }
    pop(ValType::i32());
    ValType a = declared ? pop(*declared) : pop();
    ValType b = declared ? pop(*declared) : pop();
    // Untyped with one Bot operand takes the other's type: a = Bot, b = i64 gives i64. Two Bots
    // give Bot.
    ValType t = declared ? *declared : a.kind() == ValKind::Bot ? b : a;
    if (!declared) {
      if (t.is_ref())
        error("select without a type needs number operands");
      else if (a.kind() != ValKind::Bot && b.kind() != ValKind::Bot && !(a == b))
        error(fmt::format("select operands differ: {} and {}", describe(b), describe(a)));
    }
    cur_.type = t;
    push(t);
    break;
  }
  case Op::LocalGet: {
    uint32_t local = local_index();
    cur_.set_local(local);
    if (!in_.ok()) return;
    cur_.type = func_.locals[local];
    // Catches a non-defaultable local read before any set in an enclosing scope.
    if (!initialized_[local]) error(fmt::format("local {} is read before it is set", local));
    push(cur_.type);
    break;
  }
  case Op::LocalSet:
  case Op::LocalTee: {
    uint32_t local = local_index();
    cur_.set_local(local);
    if (!in_.ok()) return;
    cur_.type = func_.locals[local];
    pop(cur_.type);
    // Only the first set is logged, and end() or else_() undo it, so an initialisation holds only
    // until its block closes.
    if (!initialized_[local]) {
      initialized_[local] = true;
      init_log_.push_back(local);
    }
    if (op == Op::LocalTee) push(cur_.type);
    break;
  }
  case Op::I32Const:
    cur_.set_i32(in_.s32());
    push(ValType::i32());
    break;
  case Op::F32Const:
    cur_.set_f32_bits(in_.fixed32());
    push(ValType::f32());
    break;
  case Op::MemorySize:
  case Op::MemoryGrow:
    need_memory();
    // The memory index immediate must be 0.
    if (in_.u32() != 0 && in_.ok()) error("multiple memories are not supported");
    simple(info(op).sig);
    break;
  case Op::RefNull: {
    HeapType heap = read_heap_type(in_, types_);
    cur_.type = ValType::ref(heap, true);
    push(cur_.type);
    break;
  }
  case Op::RefIsNull:
    cur_.type = pop_ref();
    push(ValType::i32());
    break;
  case Op::RefFunc: {
    uint32_t func = func_index();
    cur_.set_func(func);
    if (!in_.ok()) return;
    // declared_ is indexed by function index, so it must cover every function of the module.
    if (!declared_[func])
      error(fmt::format("function {} is not declared in an element segment or an export", func));
    cur_.type = ValType::ref(HeapType::def(module_.func_type(func)), false);
    push(cur_.type);
    break;
  }
  case Op::RefEq:
    pop(kEqRef);
    // The second operand popped is the type recorded.
    cur_.type = pop(kEqRef);
    push(ValType::i32());
    break;
  case Op::RefAsNonNull: {
    cur_.type = pop_ref();
    // Bot passes through unchanged.
    push(cur_.type.is_ref() ? ValType::ref(cur_.type.heap(), false) : cur_.type);
    break;
  }
  case Op::StructNew:
  case Op::StructNewDefault:
  case Op::StructGet:
  case Op::StructGetS:
  case Op::StructGetU:
  case Op::StructSet: struct_op(op); break;
  case Op::ArrayNew:
  case Op::ArrayNewDefault:
  case Op::ArrayNewFixed:
  case Op::ArrayGet:
  case Op::ArrayGetS:
  case Op::ArrayGetU:
  case Op::ArraySet:
  case Op::ArrayLen: array_op(op); break;
  case Op::RefTest:
  case Op::RefTestNull:
  case Op::RefCast:
  case Op::RefCastNull: cast(op); break;
  case Op::I32Load:
  case Op::I32Store:
    // The argument is the natural alignment exponent: 2 for 4-byte accesses, 0 for 1-byte ones.
    mem_arg(2);
    simple(info(op).sig);
    break;
  case Op::I32Load8S:
  case Op::I32Load8U:
  case Op::I32Store8:
    mem_arg(0);
    simple(info(op).sig);
    break;
  default: simple(info(op).sig); break;
  }
}

// Handles instructions whose operands all share one type and whose results share one type. The
// table follows ORVEL_WASM_SIGS and is indexed by Sig. Example: two i32 operands and one i32
// result pop i32 twice and push i32.
void Validator::simple(Sig sig) {
  struct Typing {
    uint8_t operands;
    ValType operand;
    uint8_t results;
    ValType result;
  };
  static const Typing kTypings[] = {
#define ORVEL_WASM_SIG_TYPING(name, operands, operand, results, result)                            \
  {operands, ValType::operand(), results, ValType::result()},
      ORVEL_WASM_SIGS(ORVEL_WASM_SIG_TYPING)
#undef ORVEL_WASM_SIG_TYPING
  };
  // Special marks instructions that need their own case in step().
  if (sig == Sig::Special) fail("validator: instruction without a case");
  const Typing& t = kTypings[size_t(sig)];
  for (uint8_t k = 0; k < t.operands; ++k)
    pop(t.operand);
  for (uint8_t k = 0; k < t.results; ++k)
    push(t.result);
}

void Validator::open(Op op) {
  auto type = block_type();
  if (!type) return;
  // The condition is popped before the height is taken, so it is not part of the block's operands.
  if (op == Op::If) pop(ValType::i32());
  const Frame& outer = frames_.back();
  // A block opened in dead code stays dead. instr is this opener's own index.
  Frame frame{op,
              false,
              outer.unreachable || outer.dead,
              uint8_t(type->has_value()),
              type->value_or(ValType()),
              uint32_t(stack_.size()),
              uint32_t(func_.code.size()),
              uint32_t(init_log_.size())};
  cur_.arity = frame.arity;
  cur_.type = frame.result;
  cur_.dead = frame.dead;
  frames_.push_back(frame);
}

// Checks the then-branch's results, empties the block to its entry height and undoes the
// then-branch's local initialisations. It then turns the frame into Else, so a second else fails
// and the rest is reachable again.
void Validator::else_() {
  Frame& frame = frames_.back();
  if (frame.op != Op::If) {
    error("else without a matching if");
    return;
  }
  cur_.dead = frame.dead;
  pop_results(frame);
  if (stack_.size() != frame.height) error("values remain on the stack at the end of the block");
  stack_.resize(frame.height);
  for (; init_log_.size() > frame.init_mark; init_log_.pop_back())
    initialized_[init_log_.back()] = false;
  frame.op = Op::Else;
  frame.unreachable = false;
  cur_.set_opener(frame.instr);
  // The opening if learns where its else branch starts.
  func_.code[frame.instr].set_else(uint32_t(func_.code.size()));
}

void Validator::end() {
  // A copy, because the frame is popped below.
  Frame frame = frames_.back();
  cur_.dead = frame.dead;
  cur_.arity = frame.arity;
  cur_.type = frame.result;
  cur_.set_opener(frame.instr);
  pop_results(frame);
  if (stack_.size() != frame.height) error("values remain on the stack at the end of the block");
  if (frame.op == Op::If && frame.arity) error("if with a result needs an else");
  // After an error the frame stays on the stack; the failed reader ends run()'s loop.
  if (!in_.ok()) return;
  for (; init_log_.size() > frame.init_mark; init_log_.pop_back())
    initialized_[init_log_.back()] = false;
  frames_.pop_back();
  if (frame.instr != kNoIndex) {
    Instr& opener = func_.code[frame.instr];
    opener.set_end(uint32_t(func_.code.size()));
    // An if without else gets its else target set to its end, so a false condition skips straight
    // past the block.
    if (opener.op == Op::If && frame.op != Op::Else) opener.set_else(opener.end());
  }
  // The block's result goes to the enclosing frame.
  if (frame.arity) push(frame.result);
}

void Validator::branch(bool conditional) {
  uint32_t depth = in_.u32();
  if (!in_.ok()) return;
  if (depth >= frames_.size()) {
    error(fmt::format("branch depth {} exceeds the {} enclosing blocks", depth, frames_.size()));
    return;
  }
  // Depth 0 is the innermost block. Example: br 1 inside one block in the body targets the body
  // frame.
  const Frame& target = frames_[frames_.size() - 1 - depth];
  cur_.set_branch(depth, target.instr);
  // A branch to a loop goes back to its start, where no values are taken, so it carries none.
  bool carries = target.op != Op::Loop && target.arity;
  cur_.arity = carries;
  cur_.type = carries ? target.result : ValType();
  if (conditional) pop(ValType::i32());
  if (carries) pop(target.result);
  if (conditional) {
    // br_if leaves the carried value in place when it falls through.
    if (carries) push(target.result);
  } else {
    set_unreachable();
  }
}

void Validator::struct_op(Op op) {
  const DefType* def = def_type(DefKind::Struct, "struct");
  if (!def) return;
  ValType ref = ValType::ref(HeapType::def(def), true);
  cur_.type = ValType::ref(HeapType::def(def), false);
  if (op == Op::StructNew || op == Op::StructNewDefault) {
    // Fields are popped last to first. The default form pops nothing but needs every field
    // defaultable.
    for (size_t i = def->fields.size(); i-- > 0;) {
      if (op == Op::StructNew)
        pop(def->fields[i].storage.type);
      else if (!def->fields[i].storage.type.defaultable())
        error(fmt::format("field {} has no default value", i));
    }
    push(cur_.type);
    return;
  }
  uint32_t index = in_.u32();
  cur_.set_field(index);
  if (!in_.ok()) return;
  if (index >= def->fields.size()) {
    error(fmt::format("field index {} out of range ({} fields)", index, def->fields.size()));
    return;
  }
  const FieldType& field = def->fields[index];
  if (op == Op::StructSet) {
    // An immutable field is reported, but its operands are still popped.
    if (!field.mutable_) error(fmt::format("field {} is immutable", index));
    pop(field.storage.type);
    pop(ref);
    return;
  }
  bool packed = field.storage.packed != Packed::None;
  // A packed field needs get_s or get_u, and an unpacked one needs plain get.
  if (packed != (op != Op::StructGet))
    error(packed ? "a packed field is read with struct.get_s or struct.get_u"
                 : "struct.get_s and struct.get_u read packed fields only");
  pop(ref);
  push(field.storage.type);
}

void Validator::array_op(Op op) {
  // array.len takes any array reference and has no type immediate.
  if (op == Op::ArrayLen) {
    pop(kArrayRef);
    push(ValType::i32());
    return;
  }
  const DefType* def = def_type(DefKind::Array, "array");
  if (!def) return;
  const FieldType& element = def->element();
  ValType ref = ValType::ref(HeapType::def(def), true);
  cur_.type = ValType::ref(HeapType::def(def), false);
  switch (op) {
  case Op::ArrayNew:
    // The length is on top, above the initial value.
    pop(ValType::i32());
    pop(element.storage.type);
    push(cur_.type);
    break;
  case Op::ArrayNewDefault:
    if (!element.storage.type.defaultable()) error("the element type has no default value");
    pop(ValType::i32());
    push(cur_.type);
    break;
  case Op::ArrayNewFixed: {
    uint32_t n = in_.u32();
    cur_.set_count(n);
    if (!in_.ok()) return;
    if (n > kMaxFixedElements) {
      error(fmt::format("array.new_fixed of {} elements exceeds the limit of {}", n,
                        kMaxFixedElements));
      return;
    }
    // Pops n element values; the limit above bounds the work.
    for (uint32_t i = 0; i < n && in_.ok(); ++i)
      pop(element.storage.type);
    push(cur_.type);
    break;
  }
  case Op::ArraySet:
    if (!element.mutable_) error("the array is immutable");
    // Operands are reference, index, value from bottom to top, so they are popped in reverse.
    pop(element.storage.type);
    pop(ValType::i32());
    pop(ref);
    break;
  default: { // the gets
    bool packed = element.storage.packed != Packed::None;
    if (packed != (op != Op::ArrayGet))
      error(packed ? "a packed array is read with array.get_s or array.get_u"
                   : "array.get_s and array.get_u read packed arrays only");
    pop(ValType::i32());
    pop(ref);
    push(element.storage.type);
    break;
  }
  }
}

// A test pushes i32, while a cast pushes the target type, nullable for the null forms. A source of
// a different hierarchy is rejected, and Bot skips the check.
void Validator::cast(Op op) {
  HeapType heap = read_heap_type(in_, types_);
  if (!in_.ok()) return;
  bool nullable = op == Op::RefTestNull || op == Op::RefCastNull;
  cur_.type = ValType::ref(heap, nullable);
  ValType operand = pop_ref();
  if (operand.is_ref() && top_of(operand.heap()) != top_of(heap))
    error(fmt::format("cannot cast {} to {}: different type hierarchies", describe(operand),
                      describe(cur_.type)));
  push(op == Op::RefTest || op == Op::RefTestNull ? ValType::i32() : cur_.type);
}

} // namespace

// body is taken by value, so the caller's reader is not advanced. The Validator works on this
// copy.
void validate_body(const Module& module, const std::vector<bool>& declared, uint32_t index,
                   Reader body, Function& func) {
  Validator(module, declared, index, body, func).run();
}

} // namespace orvel::wasm
