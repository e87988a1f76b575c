// Runs after validation: heights, branch targets and types are trusted; a
// mismatch is a broken invariant of the layer. Locals, block results and
// call frames are allocas, which LLVM's SROA turns into registers.
#include "wasm/internal/native/lower.h"

#include "wasm/internal/native/abi.h"
#include "wasm/internal/traps.h"
#include "wasm/internal/walk.h"
#include "wasm/trap.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace orvel::wasm::native {
namespace {

using llvm::BasicBlock;
using llvm::Type;
using llvm::Value;

constexpr size_t kTraps = 0
#define ORVEL_COUNT(name, text) +1
    ORVEL_WASM_TRAPS(ORVEL_COUNT)
#undef ORVEL_COUNT
    ;

// The most functions a call_ref or a cast tests for before the general case.
constexpr size_t kMaxKnown = 4;

// Whether a call of type `t` returns as abi.h has it: at most one result.
bool one_result(const DefType* t) {
  return t->results.size() <= 1;
}

// i64 and f64 values are only carried: no instruction computes with them.
Type* type_of(llvm::LLVMContext& c, ValType t) {
  if (t.is_ref()) return llvm::PointerType::get(c, 0);
  switch (t.kind()) {
  case ValKind::I64: return Type::getInt64Ty(c);
  case ValKind::F32: return Type::getFloatTy(c);
  case ValKind::F64: return Type::getDoubleTy(c);
  default: return Type::getInt32Ty(c);
  }
}

// A value as the 8 bytes of a slot: a narrow one leaves the rest zero.
Value* slot_bits_of(llvm::IRBuilder<>& b, Value* v) {
  Type* t = v->getType();
  if (t->isPointerTy()) return b.CreatePtrToInt(v, b.getInt64Ty());
  if (t->isFloatTy()) v = b.CreateBitCast(v, b.getInt32Ty());
  if (t->isDoubleTy()) return b.CreateBitCast(v, b.getInt64Ty());
  return b.CreateZExtOrBitCast(v, b.getInt64Ty());
}

// What the lowering keeps of a block, loop or if.
struct Blocks {
  BasicBlock* label = nullptr;        // block, if: after the end; loop: its start
  BasicBlock* else_arm = nullptr;     // if with else: where a false condition goes
  llvm::AllocaInst* result = nullptr; // block, if with a result
};
using Ctl = Control<Blocks>;

class Lowerer : Walker<Lowerer, Blocks> {
  friend class Walker<Lowerer, Blocks>;

public:
  // Lowers function `index` into `fn`: its body (a signature() function),
  // or with `loop` an instruction index, entry code that goes on from that
  // loop on an interpreted frame.
  Lowerer(Unit& unit, uint32_t index, llvm::Function* fn, uint32_t loop)
      : Walker(unit.module.functions[index]), u_(unit), self_(unit.inst.defined[index]), fn_(fn),
        c_(fn_->getContext()), b_(c_), ptr_(llvm::PointerType::get(c_, 0)), i32_(b_.getInt32Ty()),
        i64_(b_.getInt64Ty()), f32_(b_.getFloatTy()), loop_(loop) {}

  void run() {
    for (const Instr& in : func_.code)
      if (!in.dead && in.op == Op::RefFunc) referenced_.push_back(in.func());
    if (loop_ == kNoIndex)
      start();
    else
      start_from_frame();
    walk();
    if (frame_ && !frame_entry_->getTerminator()) fail("native: no such loop");
  }

private:
  // The entry block: parameters and zeroed locals in allocas, and the checks
  // of a call: a call made at the cap traps, and a function entered where
  // the native stack is short runs interpreted instead.
  void start() {
    BasicBlock* entry = BasicBlock::Create(c_, "entry", fn_);
    b_.SetInsertPoint(entry);
    entry_ = fn_->getArg(0);
    depth_ = fn_->getArg(1);
    for (uint32_t i = 0; i < func_.locals.size(); ++i) {
      Type* t = type_of(c_, func_.locals[i]);
      llvm::AllocaInst* a = b_.CreateAlloca(t);
      Value* initial = i < func_.type->params.size() ? static_cast<Value*>(fn_->getArg(2 + i))
                                                     : llvm::Constant::getNullValue(t);
      b_.CreateStore(initial, a);
      locals_.push_back(a);
    }
    Value* cap = load_invariant(i32_, entry_field(b_, offsetof(Entry, cap)));
    trap_if(b_.CreateICmpUGT(depth_, cap), Trap::StackExhausted);
    // The stack pointer, which unlike the frame address needs no frame
    // pointer.
    Value* sp = b_.CreatePtrToInt(b_.CreateStackSave(), i64_);
    Value* low = load_invariant(i64_, entry_field(b_, offsetof(Entry, stack_low)));
    BasicBlock* interpreted = block("interpreted");
    leave_if(b_.CreateICmpULT(sp, low), interpreted);
    BasicBlock* body = b_.GetInsertBlock();
    // The engine runs this function as its caller's call, one level up.
    b_.SetInsertPoint(interpreted);
    for (size_t i = 0; i < func_.type->params.size(); ++i)
      stack_.push_back(fn_->getArg(2 + unsigned(i)));
    Type* result = func_.type->results.empty() ? nullptr : type_of(c_, func_.type->results[0]);
    auto [status, value] = call_engine(constant_ptr(self_), func_.type->params.size(), result,
                                       b_.CreateSub(depth_, b_.getInt32(1)));
    ret(b_, status, value);
    b_.SetInsertPoint(body);
  }

  // The entry block of entry code from a loop: the locals from the frame,
  // and the depth the engine entered it at. The code before the loop, which
  // the entry block does not reach, follows.
  void start_from_frame() {
    frame_entry_ = BasicBlock::Create(c_, "entry", fn_);
    b_.SetInsertPoint(frame_entry_);
    entry_ = fn_->getArg(0);
    frame_ = fn_->getArg(1);
    depth_ = b_.CreateLoad(i32_, load_invariant(ptr_, entry_field(b_, offsetof(Entry, depth))));
    for (uint32_t i = 0; i < func_.locals.size(); ++i) {
      Type* t = type_of(c_, func_.locals[i]);
      llvm::AllocaInst* a = b_.CreateAlloca(t);
      b_.CreateStore(b_.CreateLoad(t, frame_slot(b_, i)), a);
      locals_.push_back(a);
    }
    b_.SetInsertPoint(block("before"));
  }
  Value* frame_slot(llvm::IRBuilder<>& b, size_t i) {
    return b.CreateConstInBoundsGEP1_64(i64_, frame_, i);
  }

  // A load of what never changes once an object or entry is made: an
  // array's length, an object's type, the fields of an entry.
  Value* load_invariant(Type* t, Value* at) { return load_invariant(b_, t, at); }
  Value* load_invariant(llvm::IRBuilder<>& b, Type* t, Value* at) {
    llvm::LoadInst* load = b.CreateLoad(t, at);
    load->setMetadata(llvm::LLVMContext::MD_invariant_load, llvm::MDNode::get(c_, {}));
    return load;
  }

  bool live() const { return !b_.GetInsertBlock()->getTerminator(); }
  // Code after a terminator that is not dead to the validator (after a loop
  // that never ends): a block of its own that nothing reaches.
  void reopen() {
    if (!live()) b_.SetInsertPoint(block("unreached"));
  }
  BasicBlock* block(const char* name) { return BasicBlock::Create(c_, name, fn_); }

  llvm::AllocaInst* alloca_in_entry(Type* t, unsigned count = 1) {
    llvm::IRBuilder<> at(&fn_->getEntryBlock(), fn_->getEntryBlock().begin());
    return at.CreateAlloca(t, at.getInt32(count));
  }

  Value* entry_field(llvm::IRBuilder<>& b, size_t offset) {
    return b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), entry_, offset);
  }

  void push(Value* v) { stack_.push_back(v); }
  Value* pop() {
    Value* v = stack_.back();
    stack_.pop_back();
    return v;
  }

  BasicBlock* trap_block(Trap t) {
    BasicBlock*& bb = traps_[size_t(t)];
    if (!bb) {
      bb = block("trap");
      llvm::IRBuilder<> tb(bb);
      tb.CreateStore(tb.getInt32(int32_t(t)), entry_field(tb, offsetof(Entry, trap)));
      ret(tb, tb.getInt32(1), nullptr);
    }
    return bb;
  }
  BasicBlock* failed_block() {
    if (!failed_) {
      failed_ = block("failed");
      llvm::IRBuilder<> fb(failed_);
      ret(fb, fb.getInt32(1), nullptr);
    }
    return failed_;
  }
  // Leaves for `to` when `cond` holds, which it rarely does.
  void leave_if(Value* cond, BasicBlock* to) {
    BasicBlock* next = block("ok");
    b_.CreateCondBr(cond, to, next, llvm::MDBuilder(c_).createBranchWeights(1, 1 << 20));
    b_.SetInsertPoint(next);
  }
  void trap_if(Value* cond, Trap t) { leave_if(cond, trap_block(t)); }
  void check_status(Value* status) {
    leave_if(b_.CreateICmpNE(status, b_.getInt32(0)), failed_block());
  }

  Value* constant_ptr(const void* p) {
    return b_.CreateIntToPtr(b_.getInt64(reinterpret_cast<uint64_t>(p)), ptr_);
  }
  Value* bool_to_i32(Value* v) { return b_.CreateZExt(v, i32_); }

  // A value as the 8 bytes of a slot.
  Value* slot_bits(Value* v) { return slot_bits_of(b_, v); }
  void store_slot(Value* v, Value* at) {
    b_.CreateStore(v->getType() == ptr_ ? v : slot_bits(v), at);
  }
  // The top `n` values, popped, in a frame of at least `room` slots.
  Value* pop_to_slots(size_t n, size_t room) {
    llvm::AllocaInst* slots = alloca_in_entry(i64_, unsigned(std::max<size_t>({n, room, 1})));
    for (size_t i = 0; i < n; ++i)
      store_slot(stack_[stack_.size() - n + i], b_.CreateConstInBoundsGEP1_64(i64_, slots, i));
    stack_.resize(stack_.size() - n);
    return slots;
  }

  template <class F> Value* call_helper(F* fn, Type* result, std::initializer_list<Value*> args) {
    std::vector<Type*> types;
    for (Value* a : args)
      types.push_back(a->getType());
    auto* fty = llvm::FunctionType::get(result, types, false);
    return b_.CreateCall(fty, b_.CreateIntToPtr(b_.getInt64(reinterpret_cast<uint64_t>(fn)), ptr_),
                         args);
  }
  Value* slot_at(Value* base, Value* byte_offset) {
    return b_.CreateInBoundsGEP(b_.getInt8Ty(), base, byte_offset);
  }

  // Returns `status` with `result` (poison when null) from a function with
  // a result, `status` alone from one without. Entry code from a loop stores
  // the result to the frame instead and restores the depth it was entered
  // at, as entry_code() does.
  void ret(llvm::IRBuilder<>& b, Value* status, Value* result) {
    if (frame_) {
      if (result) b.CreateStore(slot_bits_of(b, result), frame_slot(b, 0));
      b.CreateStore(depth_, load_invariant(b, ptr_, entry_field(b, offsetof(Entry, depth))));
      b.CreateRet(status);
      return;
    }
    auto* pair = llvm::dyn_cast<llvm::StructType>(fn_->getReturnType());
    if (!pair) {
      b.CreateRet(status);
      return;
    }
    if (!result) result = llvm::PoisonValue::get(pair->getElementType(1));
    Value* v = b.CreateInsertValue(llvm::PoisonValue::get(pair), status, 0);
    b.CreateRet(b.CreateInsertValue(v, result, 1));
  }

  void emit_return(uint8_t arity) { ret(b_, b_.getInt32(0), arity ? pop() : nullptr); }

  size_t height() const { return stack_.size(); }

  // Branches to the label of `c` (null: the body, a return) from a live
  // block, the top value carried when `arity` (and kept on the stack).
  void jump(const Ctl* c, uint8_t arity) {
    if (!c) {
      ret(b_, b_.getInt32(0), arity ? stack_.back() : nullptr);
      return;
    }
    if (arity && c->op != Op::Loop) b_.CreateStore(stack_.back(), c->data.result);
    b_.CreateBr(c->data.label);
  }

  void open(const Instr& in, Ctl& c) {
    reopen();
    c.data.result = in.arity ? alloca_in_entry(type_of(c_, in.type)) : nullptr;
    switch (in.op) {
    case Op::Block: c.data.label = block("end"); break;
    case Op::Loop: open_loop(c); break;
    default: { // if
      Value* cond = b_.CreateICmpNE(pop(), b_.getInt32(0));
      BasicBlock* then = block("then");
      c.data.label = block("end");
      c.data.else_arm = in.else_at() != in.end() ? block("else") : c.data.label;
      b_.CreateCondBr(cond, then, c.data.else_arm);
      b_.SetInsertPoint(then);
    }
    }
  }

  void else_(const Instr&, Ctl& c) {
    if (live()) jump(&c, uint8_t(c.data.result ? 1 : 0));
    b_.SetInsertPoint(c.data.else_arm);
    stack_.resize(c.base);
  }

  void end_body(const Instr& in) {
    if (live()) emit_return(in.arity);
  }

  void close(const Instr& in, Ctl& c) {
    if (c.op == Op::Loop) {
      if (!live()) {
        reopen();
        stack_.resize(c.base);
        if (in.arity) push(llvm::PoisonValue::get(type_of(c_, in.type)));
      }
      return;
    }
    if (live()) {
      if (in.arity) b_.CreateStore(stack_.back(), c.data.result);
      b_.CreateBr(c.data.label);
    }
    b_.SetInsertPoint(c.data.label);
    stack_.resize(c.base);
    if (in.arity) push(b_.CreateLoad(c.data.result->getAllocatedType(), c.data.result));
  }

  // A loop; entry code from it enters it from the entry block, with the
  // operands below it from the frame.
  void open_loop(Ctl& c) {
    BasicBlock* head = block("loop");
    b_.CreateBr(head);
    if (frame_ && c.opener == loop_) {
      llvm::IRBuilder<> eb(frame_entry_);
      for (size_t i = 0; i < stack_.size(); ++i)
        stack_[i] = eb.CreateLoad(stack_[i]->getType(), frame_slot(eb, func_.locals.size() + i));
      eb.CreateBr(head);
    }
    b_.SetInsertPoint(head);
    c.data.label = head;
  }

  void branch(const Instr& in, Ctl* target) {
    reopen();
    jump(target, in.arity);
  }

  void branch_if(const Instr& in, Ctl* target) {
    reopen();
    Value* cond = b_.CreateICmpNE(pop(), b_.getInt32(0));
    BasicBlock* next = block("next");
    if (target && (!in.arity || target->op == Op::Loop)) {
      b_.CreateCondBr(cond, target->data.label, next);
    } else {
      BasicBlock* taken = block("taken");
      b_.CreateCondBr(cond, taken, next);
      b_.SetInsertPoint(taken);
      jump(target, in.arity);
    }
    b_.SetInsertPoint(next);
  }

  // A call of a function of type `type`: `direct` when the callee is native
  // code of this unit, else the native code that `callee` (the FuncInst) has
  // when it runs, or the engine.
  void call(const DefType* type, Value* callee, llvm::Function* direct) {
    Type* result = type->results.empty() ? nullptr : type_of(c_, type->results[0]);
    size_t n = type->params.size();
    auto [status, value] =
        direct ? call_native(direct, n, result) : call_any(type, callee, n, result);
    check_status(status);
    if (value) push(value);
  }

  // A call of `body` on the top `n` values (popped), one level deeper.
  // Returns the status and the result of type `result` (null for none).
  std::pair<Value*, Value*> call_native(llvm::FunctionCallee body, size_t n, Type* result) {
    std::vector<Value*> args{entry_, b_.CreateAdd(depth_, b_.getInt32(1))};
    args.insert(args.end(), stack_.end() - n, stack_.end());
    stack_.resize(stack_.size() - n);
    Value* returned = b_.CreateCall(body, args);
    if (!result) return {returned, nullptr};
    return {b_.CreateExtractValue(returned, 0), b_.CreateExtractValue(returned, 1)};
  }

  // A call of FuncInst `callee` of type `type` on the top `n` values
  // (popped): of its native function if it has one (a subtype's lowers
  // alike), else through the engine; returns as call_native does.
  std::pair<Value*, Value*> call_any(const DefType* type, Value* callee, size_t n, Type* result) {
    Value* body = b_.CreateLoad(
        ptr_, b_.CreateConstInBoundsGEP1_64(b_.getInt8Ty(), callee, offsetof(FuncInst, body)));
    BasicBlock* native = block("native");
    BasicBlock* engine = block("engine");
    BasicBlock* join = block("called");
    b_.CreateCondBr(b_.CreateIsNotNull(body), native, engine);
    std::vector<Value*> args(stack_.end() - std::ptrdiff_t(n), stack_.end());
    std::array<std::pair<Value*, Value*>, 2> outcomes;
    std::array<BasicBlock*, 2> ends;
    b_.SetInsertPoint(native);
    outcomes[0] = call_native({signature(u_.ir, type), body}, n, result);
    ends[0] = b_.GetInsertBlock();
    b_.CreateBr(join);
    stack_.insert(stack_.end(), args.begin(), args.end());
    b_.SetInsertPoint(engine);
    outcomes[1] = call_engine(callee, n, result, depth_);
    ends[1] = b_.GetInsertBlock();
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
    llvm::PHINode* status = b_.CreatePHI(i32_, 2);
    llvm::PHINode* value = result ? b_.CreatePHI(result, 2) : nullptr;
    for (size_t i = 0; i < 2; ++i) {
      status->addIncoming(outcomes[i].first, ends[i]);
      if (value) value->addIncoming(outcomes[i].second, ends[i]);
    }
    return {status, value};
  }

  // A call of `callee` through the engine on the top `n` values (popped),
  // made at host depth `depth`; returns as call_native does.
  std::pair<Value*, Value*> call_engine(Value* callee, size_t n, Type* result, Value* depth) {
    Value* frame = pop_to_slots(n, result ? 1 : 0);
    b_.CreateStore(depth, load_invariant(ptr_, entry_field(b_, offsetof(Entry, depth))));
    Value* status =
        call_helper(u_.helpers.call_engine, i32_, {entry_, constant_ptr(&u_.inst), callee, frame});
    return {status, result ? b_.CreateLoad(result, frame) : nullptr};
  }

  void call_direct(uint32_t index) {
    FuncInst* callee = u_.inst.func(index);
    call(callee->type, constant_ptr(callee), native_code(index));
  }

  // The defined and imported functions of type `type` that this body takes
  // a reference of: what a call_ref or a cast most likely meets. A callee
  // that LLVM finds to be a constant then meets only its own case.
  std::vector<uint32_t> referenced(const DefType* type) const {
    std::vector<uint32_t> out;
    for (uint32_t k : referenced_)
      if (u_.inst.func(k)->type == type && std::find(out.begin(), out.end(), k) == out.end() &&
          out.size() < kMaxKnown)
        out.push_back(k);
    return out;
  }

  // The native code of this unit for function `index`, or null.
  llvm::Function* native_code(uint32_t index) const {
    uint32_t imports = u_.inst.num_imports;
    return index >= imports ? u_.funcs[index - imports] : nullptr;
  }

  // A call through a reference: a direct call when it is one of this unit's
  // functions that the body refers to, otherwise as `call` makes it (the
  // callee's native code, or the engine).
  void call_ref(const Instr& in) {
    Value* callee = pop();
    trap_if(b_.CreateIsNull(callee), Trap::NullFuncRef);
    const DefType* type = in.type.def();
    std::vector<Value*> args(stack_.end() - std::ptrdiff_t(type->params.size()), stack_.end());
    BasicBlock* join = block("joined");
    std::vector<std::pair<Value*, BasicBlock*>> results;
    auto call_to = [&](Value* target, llvm::Function* direct) {
      call(type, target, direct);
      if (!type->results.empty()) results.push_back({pop(), b_.GetInsertBlock()});
      b_.CreateBr(join);
    };
    for (uint32_t k : referenced(type)) {
      llvm::Function* direct = native_code(k);
      if (!direct) continue;
      Value* known = constant_ptr(u_.inst.func(k));
      BasicBlock* then = block("known");
      BasicBlock* otherwise = block("other");
      b_.CreateCondBr(b_.CreateICmpEQ(callee, known), then, otherwise);
      b_.SetInsertPoint(then);
      call_to(known, direct);
      stack_.insert(stack_.end(), args.begin(), args.end());
      b_.SetInsertPoint(otherwise);
    }
    call_to(callee, nullptr);
    b_.SetInsertPoint(join);
    if (results.empty()) return;
    llvm::PHINode* result = b_.CreatePHI(results[0].first->getType(), unsigned(results.size()));
    for (auto [value, from] : results)
      result->addIncoming(value, from);
    push(result);
  }

  // Division and remainder, trapping on zero and (signed division) on
  // INT32_MIN / -1; the signed remainder by -1 is 0.
  Value* divide(Op op, Value* a, Value* x) {
    trap_if(b_.CreateICmpEQ(x, b_.getInt32(0)), Trap::DivByZero);
    if (op == Op::I32DivU) return b_.CreateUDiv(a, x);
    if (op == Op::I32RemU) return b_.CreateURem(a, x);
    Value* minus_one = b_.CreateICmpEQ(x, b_.getInt32(-1));
    if (op == Op::I32DivS) {
      trap_if(b_.CreateAnd(minus_one, b_.CreateICmpEQ(a, b_.getInt32(kDivOverflow))),
              Trap::IntOverflow);
      return b_.CreateSDiv(a, x);
    }
    Value* rem = b_.CreateSRem(a, b_.CreateSelect(minus_one, b_.getInt32(1), x));
    return b_.CreateSelect(minus_one, b_.getInt32(0), rem);
  }

  // f32_min and f32_max (traps.h).
  Value* min_max(bool min, Value* a, Value* x) {
    Value* nan = llvm::ConstantFP::get(f32_, kF32MinMaxNaN);
    Value* negative = b_.CreateICmpSLT(b_.CreateBitCast(a, i32_), b_.getInt32(0));
    Value* equal = min ? b_.CreateSelect(negative, a, x) : b_.CreateSelect(negative, x, a);
    Value* less = min ? b_.CreateFCmpOLT(a, x) : b_.CreateFCmpOGT(a, x);
    Value* ordered = b_.CreateSelect(b_.CreateFCmpOEQ(a, x), equal, b_.CreateSelect(less, a, x));
    return b_.CreateSelect(b_.CreateFCmpUNO(a, x), nan, ordered);
  }

  // f32 to i32, trapping outside `range` (traps.h).
  Value* truncate(Value* a, TruncRange range) {
    trap_if(b_.CreateFCmpUNO(a, a), Trap::BadConversion);
    Value* low = llvm::ConstantFP::get(f32_, range.low);
    Value* above = range.low_passes ? b_.CreateFCmpOGE(a, low) : b_.CreateFCmpOGT(a, low);
    Value* in_range =
        b_.CreateAnd(above, b_.CreateFCmpOLT(a, llvm::ConstantFP::get(f32_, range.high)));
    trap_if(b_.CreateNot(in_range), Trap::IntOverflow);
    return range.low_passes ? b_.CreateFPToSI(a, i32_) : b_.CreateFPToUI(a, i32_);
  }

  // The address of `size` bytes of linear memory at `address` + `offset`,
  // trapping when they are not all inside it.
  Value* memory_at(Value* address, uint32_t offset, uint32_t size) {
    Value* at = b_.CreateAdd(b_.CreateZExt(address, i64_), b_.getInt64(offset));
    Value* p =
        call_helper(u_.helpers.memory_at, ptr_, {constant_ptr(&u_.inst), at, b_.getInt32(size)});
    trap_if(b_.CreateIsNull(p), Trap::MemoryOutOfBounds);
    return p;
  }
  void load(Value* address, const Instr& in, Type* t, bool sign) {
    uint32_t size = uint32_t(t->getPrimitiveSizeInBits() / 8);
    Value* v = b_.CreateAlignedLoad(t, memory_at(address, in.offset(), size), llvm::MaybeAlign(1));
    push(t == i32_ ? v : sign ? b_.CreateSExt(v, i32_) : b_.CreateZExt(v, i32_));
  }
  void store(const Instr& in, Type* t) {
    Value* v = pop();
    Value* p = memory_at(pop(), in.offset(), uint32_t(t->getPrimitiveSizeInBits() / 8));
    b_.CreateAlignedStore(t == i32_ ? v : b_.CreateTrunc(v, t), p, llvm::MaybeAlign(1));
  }

  Value* non_null(Value* ref) {
    trap_if(b_.CreateIsNull(ref), Trap::NullReference);
    return ref;
  }

  // A read of a field or element at `at` of storage type `storage`,
  // extended with `sign` when packed.
  Value* read(Value* at, const StorageType& storage, bool sign) {
    if (storage.packed == Packed::None) return b_.CreateLoad(type_of(c_, storage.type), at);
    Type* narrow = storage.packed == Packed::I8 ? b_.getInt8Ty() : b_.getInt16Ty();
    Value* v = b_.CreateLoad(narrow, at);
    return sign ? b_.CreateSExt(v, i32_) : b_.CreateZExt(v, i32_);
  }

  Value* field_at(Value* object, uint32_t field) {
    return b_.CreateConstInBoundsGEP1_64(b_.getInt8Ty(), object,
                                         kFieldsOffset + field * sizeof(Slot));
  }

  // The element `index` of array `array` of elements `storage`, trapping on
  // null and out of bounds.
  Value* element_at(Value* array, Value* index, const StorageType& storage) {
    non_null(array);
    trap_if(b_.CreateICmpUGE(index, array_length_of(array)), Trap::ArrayOutOfBounds);
    Value* offset =
        b_.CreateAdd(b_.CreateMul(b_.CreateZExt(index, i64_), b_.getInt64(element_size(storage))),
                     b_.getInt64(kElementsOffset));
    return slot_at(array, offset);
  }

  Value* array_length_of(Value* array) {
    return load_invariant(i32_,
                          b_.CreateConstInBoundsGEP1_64(b_.getInt8Ty(), array, kLengthOffset));
  }

  // An element write: packed integers keep their low bits.
  void store_element(Value* v, Value* at, const StorageType& storage) {
    if (storage.packed != Packed::None)
      v = b_.CreateTrunc(v, storage.packed == Packed::I8 ? b_.getInt8Ty() : b_.getInt16Ty());
    b_.CreateStore(v, at);
  }

  // Every instruction has its case here, with no default: one without a
  // translation does not build.
  void step(const Instr& in) {
    reopen();
// The operators over the top value `a`, or over `a` and the top value `x`.
#define UNARY(name, expr)                                                                          \
  case Op::name: {                                                                                 \
    Value* a = pop();                                                                              \
    push(expr);                                                                                    \
    break;                                                                                         \
  }
#define BINARY(name, expr)                                                                         \
  case Op::name: {                                                                                 \
    Value* x = pop();                                                                              \
    Value* a = pop();                                                                              \
    push(expr);                                                                                    \
    break;                                                                                         \
  }
#define F32_UNARY(name, id) UNARY(name, b_.CreateUnaryIntrinsic(llvm::Intrinsic::id, a))
    switch (in.op) {
    case Op::Unreachable: b_.CreateBr(trap_block(Trap::Unreachable)); break;
    case Op::Nop:
      break;
    ORVEL_WASM_WALKED_CASES:
      fail("native: a construct that the walk hands over");
    case Op::Return: emit_return(in.arity); break;
    case Op::Call: call_direct(in.func()); break;
    case Op::CallRef: call_ref(in); break;
    case Op::Drop: pop(); break;
    case Op::Select:
    case Op::SelectT: {
      Value* cond = b_.CreateICmpNE(pop(), b_.getInt32(0));
      Value* other = pop();
      Value* first = pop();
      push(b_.CreateSelect(cond, first, other));
      break;
    }
    case Op::LocalGet:
      push(b_.CreateLoad(locals_[in.local()]->getAllocatedType(), locals_[in.local()]));
      break;
    case Op::LocalSet: b_.CreateStore(pop(), locals_[in.local()]); break;
    case Op::LocalTee: b_.CreateStore(stack_.back(), locals_[in.local()]); break;
    case Op::I32Load: load(pop(), in, i32_, false); break;
    case Op::I32Load8S: load(pop(), in, b_.getInt8Ty(), true); break;
    case Op::I32Load8U: load(pop(), in, b_.getInt8Ty(), false); break;
    case Op::I32Store: store(in, i32_); break;
    case Op::I32Store8: store(in, b_.getInt8Ty()); break;
    case Op::MemorySize:
      push(call_helper(u_.helpers.memory_size, i32_, {constant_ptr(&u_.inst)}));
      break;
      UNARY(MemoryGrow, call_helper(u_.helpers.memory_grow, i32_, {constant_ptr(&u_.inst), a}))
    case Op::I32Const: push(b_.getInt32(uint32_t(in.i32()))); break;
    case Op::F32Const:
      push(llvm::ConstantFP::get(
          c_, llvm::APFloat(llvm::APFloat::IEEEsingle(), llvm::APInt(32, in.f32_bits()))));
      break;
      UNARY(I32Eqz, bool_to_i32(b_.CreateICmpEQ(a, b_.getInt32(0))))
      BINARY(I32Eq, bool_to_i32(b_.CreateICmpEQ(a, x)))
      BINARY(I32Ne, bool_to_i32(b_.CreateICmpNE(a, x)))
      BINARY(I32LtS, bool_to_i32(b_.CreateICmpSLT(a, x)))
      BINARY(I32LtU, bool_to_i32(b_.CreateICmpULT(a, x)))
      BINARY(I32GtS, bool_to_i32(b_.CreateICmpSGT(a, x)))
      BINARY(I32GtU, bool_to_i32(b_.CreateICmpUGT(a, x)))
      BINARY(I32LeS, bool_to_i32(b_.CreateICmpSLE(a, x)))
      BINARY(I32LeU, bool_to_i32(b_.CreateICmpULE(a, x)))
      BINARY(I32GeS, bool_to_i32(b_.CreateICmpSGE(a, x)))
      BINARY(I32GeU, bool_to_i32(b_.CreateICmpUGE(a, x)))
      BINARY(F32Eq, bool_to_i32(b_.CreateFCmpOEQ(a, x)))
      BINARY(F32Ne, bool_to_i32(b_.CreateFCmpUNE(a, x)))
      BINARY(F32Lt, bool_to_i32(b_.CreateFCmpOLT(a, x)))
      BINARY(F32Gt, bool_to_i32(b_.CreateFCmpOGT(a, x)))
      BINARY(F32Le, bool_to_i32(b_.CreateFCmpOLE(a, x)))
      BINARY(F32Ge, bool_to_i32(b_.CreateFCmpOGE(a, x)))
      UNARY(I32Clz, b_.CreateIntrinsic(llvm::Intrinsic::ctlz, {i32_}, {a, b_.getFalse()}))
      UNARY(I32Ctz, b_.CreateIntrinsic(llvm::Intrinsic::cttz, {i32_}, {a, b_.getFalse()}))
      UNARY(I32Popcnt, b_.CreateUnaryIntrinsic(llvm::Intrinsic::ctpop, a))
      BINARY(I32Add, b_.CreateAdd(a, x))
      BINARY(I32Sub, b_.CreateSub(a, x))
      BINARY(I32Mul, b_.CreateMul(a, x))
      BINARY(I32DivS, divide(in.op, a, x))
      BINARY(I32DivU, divide(in.op, a, x))
      BINARY(I32RemS, divide(in.op, a, x))
      BINARY(I32RemU, divide(in.op, a, x))
      BINARY(I32And, b_.CreateAnd(a, x))
      BINARY(I32Or, b_.CreateOr(a, x))
      BINARY(I32Xor, b_.CreateXor(a, x))
      BINARY(I32Shl, b_.CreateShl(a, b_.CreateAnd(x, b_.getInt32(31))))
      BINARY(I32ShrS, b_.CreateAShr(a, b_.CreateAnd(x, b_.getInt32(31))))
      BINARY(I32ShrU, b_.CreateLShr(a, b_.CreateAnd(x, b_.getInt32(31))))
      BINARY(I32Rotl, b_.CreateIntrinsic(llvm::Intrinsic::fshl, {i32_}, {a, a, x}))
      BINARY(I32Rotr, b_.CreateIntrinsic(llvm::Intrinsic::fshr, {i32_}, {a, a, x}))
      F32_UNARY(F32Abs, fabs)
      UNARY(F32Neg, b_.CreateFNeg(a))
      F32_UNARY(F32Ceil, ceil)
      F32_UNARY(F32Floor, floor)
      F32_UNARY(F32Trunc, trunc)
      F32_UNARY(F32Nearest, nearbyint)
      F32_UNARY(F32Sqrt, sqrt)
      BINARY(F32Add, b_.CreateFAdd(a, x))
      BINARY(F32Sub, b_.CreateFSub(a, x))
      BINARY(F32Mul, b_.CreateFMul(a, x))
      BINARY(F32Div, b_.CreateFDiv(a, x))
      BINARY(F32Min, min_max(true, a, x))
      BINARY(F32Max, min_max(false, a, x))
      BINARY(F32Copysign, b_.CreateIntrinsic(llvm::Intrinsic::copysign, {f32_}, {a, x}))
      UNARY(I32TruncF32S, truncate(a, kTruncS))
      UNARY(I32TruncF32U, truncate(a, kTruncU))
      UNARY(F32ConvertI32S, b_.CreateSIToFP(a, f32_))
      UNARY(F32ConvertI32U, b_.CreateUIToFP(a, f32_))
      UNARY(I32ReinterpretF32, b_.CreateBitCast(a, i32_))
      UNARY(F32ReinterpretI32, b_.CreateBitCast(a, f32_))
      UNARY(I32Extend8S, b_.CreateSExt(b_.CreateTrunc(a, b_.getInt8Ty()), i32_))
      UNARY(I32Extend16S, b_.CreateSExt(b_.CreateTrunc(a, b_.getInt16Ty()), i32_))
    case Op::RefNull:
      push(llvm::ConstantPointerNull::get(ptr_));
      break;
      UNARY(RefIsNull, bool_to_i32(b_.CreateIsNull(a)))
    case Op::RefFunc:
      push(constant_ptr(u_.inst.func(in.func())));
      break;
      BINARY(RefEq, bool_to_i32(b_.CreateICmpEQ(a, x)))
    case Op::RefAsNonNull: push(non_null(pop())); break;
    case Op::StructNew: {
      // The fields written here: a read of the new struct's field in this
      // function is then the value written, and a struct that nothing else
      // reads is no allocation at all.
      Value* s = allocated(b_.CreateCall(struct_allocator(), {entry_, layout(in.type.def())}));
      size_t n = in.type.def()->fields.size();
      for (size_t i = 0; i < n; ++i)
        store_slot(stack_[stack_.size() - n + i], field_at(s, uint32_t(i)));
      stack_.resize(stack_.size() - n);
      push(s);
      break;
    }
    case Op::StructNewDefault:
      push(allocated(b_.CreateCall(struct_allocator(), {entry_, layout(in.type.def())})));
      break;
    case Op::StructGet:
    case Op::StructGetS:
    case Op::StructGetU: {
      Value* at = field_at(non_null(pop()), in.field());
      push(read(at, in.type.def()->fields[in.field()].storage, in.op == Op::StructGetS));
      break;
    }
    case Op::StructSet: {
      Value* v = pop();
      store_slot(v, field_at(non_null(pop()), in.field()));
      break;
    }
    case Op::ArrayNew: {
      Value* length = array_length(pop());
      Value* bits = slot_bits(pop());
      push(allocated(call_helper(u_.helpers.new_array_of, ptr_,
                                 {entry_, layout(in.type.def()), length, bits})));
      break;
    }
    case Op::ArrayNewDefault: {
      Value* length = array_length(pop());
      push(allocated(call_helper(u_.helpers.new_default_array, ptr_,
                                 {entry_, layout(in.type.def()), length})));
      break;
    }
    case Op::ArrayNewFixed: {
      Value* elements = pop_to_slots(in.count(), 0);
      push(allocated(
          call_helper(u_.helpers.new_fixed_array, ptr_,
                      {entry_, layout(in.type.def()), b_.getInt32(in.count()), elements})));
      break;
    }
    case Op::ArrayGet:
    case Op::ArrayGetS:
    case Op::ArrayGetU: {
      const StorageType& storage = in.type.def()->element().storage;
      Value* index = pop();
      push(read(element_at(pop(), index, storage), storage, in.op == Op::ArrayGetS));
      break;
    }
    case Op::ArraySet: {
      const StorageType& storage = in.type.def()->element().storage;
      Value* v = pop();
      Value* index = pop();
      store_element(v, element_at(pop(), index, storage), storage);
      break;
    }
    case Op::ArrayLen: push(array_length_of(non_null(pop()))); break;
    case Op::RefTest:
    case Op::RefTestNull: push(bool_to_i32(passes(pop(), in.type))); break;
    case Op::RefCast:
    case Op::RefCastNull: {
      Value* p = pop();
      trap_if(b_.CreateNot(passes(p, in.type)), Trap::CastFailure);
      push(p);
      break;
    }
    }
#undef F32_UNARY
#undef BINARY
#undef UNARY
  }

  // Whether `p` passes the test of ref.test and ref.cast to `target`: a
  // defined type is one comparison of the type its object starts with, after
  // those with the functions of that type that this body refers to.
  Value* passes(Value* p, ValType target) {
    if (!target.def()) {
      Value* test = b_.getInt32(int32_t(heap_test(target)));
      return b_.CreateICmpNE(call_helper(u_.helpers.passes_test, i32_, {p, test}), b_.getInt32(0));
    }
    BasicBlock* done = block("tested");
    std::vector<std::pair<Value*, BasicBlock*>> outcomes;
    auto decide = [&](Value* cond, Value* outcome) {
      BasicBlock* next = block("check");
      outcomes.push_back({outcome, b_.GetInsertBlock()});
      b_.CreateCondBr(cond, done, next);
      b_.SetInsertPoint(next);
    };
    decide(b_.CreateIsNull(p), b_.getInt1(target.nullable()));
    for (uint32_t k : referenced(target.def()))
      decide(b_.CreateICmpEQ(p, constant_ptr(u_.inst.func(k))), b_.getTrue());
    Value* same = b_.CreateICmpEQ(load_invariant(ptr_, p), constant_ptr(target.def()));
    outcomes.push_back({same, b_.GetInsertBlock()});
    b_.CreateBr(done);
    b_.SetInsertPoint(done);
    llvm::PHINode* result = b_.CreatePHI(b_.getInt1Ty(), unsigned(outcomes.size()));
    for (auto [outcome, from] : outcomes)
      result->addIncoming(outcome, from);
    return result;
  }

  // The layout the translator made for `type`, which native code shares.
  Value* layout(const DefType* type) {
    for (const ObjectLayout& l : u_.inst.code.pool)
      if (l.type == type) return constant_ptr(&l);
    fail("native: a type without a layout");
  }
  // The engine's struct allocation as an allocator function to LLVM, which
  // removes it when the struct is only written (arrays are allocated by
  // helpers it cannot remove: running out of memory stays observable).
  llvm::Function* struct_allocator() {
    const char* name = "orvel_wasm_new_struct";
    if (llvm::Function* f = u_.ir.getFunction(name)) return f;
    auto* f = llvm::Function::Create(llvm::FunctionType::get(ptr_, {ptr_, ptr_}, false),
                                     llvm::Function::ExternalLinkage, name, u_.ir);
    llvm::AttrBuilder attrs(c_);
    attrs.addAllocKindAttr(llvm::AllocFnKind::Alloc);
    attrs.addAttribute("alloc-family", "orvel");
    attrs.addMemoryAttr(llvm::MemoryEffects::argMemOnly(llvm::ModRefInfo::Ref) |
                        llvm::MemoryEffects::inaccessibleMemOnly());
    attrs.addAttribute(llvm::Attribute::NoUnwind);
    attrs.addAttribute(llvm::Attribute::WillReturn);
    f->addFnAttrs(attrs);
    f->addRetAttr(llvm::Attribute::NoAlias);
    u_.symbols[name] = reinterpret_cast<uint64_t>(u_.helpers.new_default_struct);
    return f;
  }

  Value* allocated(Value* object) {
    trap_if(b_.CreateIsNull(object), Trap::OutOfMemory);
    return object;
  }
  Value* array_length(Value* length) {
    trap_if(b_.CreateICmpUGT(length, b_.getInt32(kMaxArrayLength)), Trap::ArrayTooLarge);
    return length;
  }

  Unit& u_;
  const FuncInst* self_;
  llvm::Function* fn_;
  llvm::LLVMContext& c_;
  llvm::IRBuilder<> b_;
  llvm::PointerType* ptr_;
  llvm::IntegerType* i32_;
  llvm::IntegerType* i64_;
  Type* f32_;
  Value* entry_ = nullptr;
  std::vector<llvm::AllocaInst*> locals_;
  std::vector<Value*> stack_;
  std::array<BasicBlock*, kTraps> traps_{};
  BasicBlock* failed_ = nullptr;
  std::vector<uint32_t> referenced_; // the functions of this body's ref.func
  Value* depth_ = nullptr;           // the host depth of this activation
  uint32_t loop_;                    // of entry code from a loop, or kNoIndex
  Value* frame_ = nullptr;           // of entry code from a loop: the frame
  BasicBlock* frame_entry_ = nullptr;
};

} // namespace

const char* declined(const InstanceData& inst, const Function& func) {
  if (!one_result(func.type)) return "several results";
  for (const Instr& in : func.code) {
    if (in.dead) continue;
    if ((in.op == Op::Call && !one_result(inst.func(in.func())->type)) ||
        (in.op == Op::CallRef && !one_result(in.type.def())))
      return "a call of a function with several results";
  }
  return nullptr;
}

llvm::FunctionType* signature(llvm::Module& ir, const DefType* type) {
  llvm::LLVMContext& c = ir.getContext();
  Type* i32 = Type::getInt32Ty(c);
  std::vector<Type*> params{llvm::PointerType::get(c, 0), i32};
  for (ValType p : type->params)
    params.push_back(type_of(c, p));
  Type* result =
      type->results.empty() ? i32 : llvm::StructType::get(i32, type_of(c, type->results[0]));
  return llvm::FunctionType::get(result, params, false);
}

void lower(Unit& unit, uint32_t index) {
  Lowerer(unit, index, unit.funcs[index], kNoIndex).run();
}

void lower_from_loop(Unit& unit, uint32_t index, uint32_t loop, const std::string& name) {
  Type* ptr = llvm::PointerType::get(unit.ir.getContext(), 0);
  auto* fn = llvm::Function::Create(
      llvm::FunctionType::get(Type::getInt32Ty(unit.ir.getContext()), {ptr, ptr}, false),
      llvm::Function::ExternalLinkage, name, unit.ir);
  Lowerer(unit, index, fn, loop).run();
}

llvm::Function* entry_code(Unit& unit, uint32_t index, const std::string& name) {
  llvm::LLVMContext& c = unit.ir.getContext();
  llvm::Function* body = unit.funcs[index];
  Type* ptr = llvm::PointerType::get(c, 0);
  auto* e = llvm::Function::Create(llvm::FunctionType::get(Type::getInt32Ty(c), {ptr, ptr}, false),
                                   llvm::Function::ExternalLinkage, name, unit.ir);
  llvm::IRBuilder<> b(BasicBlock::Create(c, "", e));
  Value* entry = e->getArg(0);
  Value* frame = e->getArg(1);
  Value* depth_at =
      b.CreateLoad(ptr, b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), entry, offsetof(Entry, depth)));
  Value* depth = b.CreateLoad(b.getInt32Ty(), depth_at);
  std::vector<Value*> args{entry, depth};
  const std::vector<ValType>& params = unit.module.functions[index].type->params;
  for (size_t i = 0; i < params.size(); ++i)
    args.push_back(b.CreateLoad(type_of(c, params[i]),
                                b.CreateConstInBoundsGEP1_64(b.getInt64Ty(), frame, i)));
  // Not inlined: native callers call the body itself, so a copy here would
  // only double the code to compile.
  llvm::CallInst* returned = b.CreateCall(body, args);
  returned->addFnAttr(llvm::Attribute::NoInline);
  b.CreateStore(depth, depth_at); // native callees leave it as their last engine call set it
  if (unit.module.functions[index].type->results.empty()) {
    b.CreateRet(returned);
    return e;
  }
  b.CreateStore(slot_bits_of(b, b.CreateExtractValue(returned, 1)), frame);
  b.CreateRet(b.CreateExtractValue(returned, 0));
  return e;
}

} // namespace orvel::wasm::native
