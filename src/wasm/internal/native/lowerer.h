// The lowering of one function body to LLVM IR (lower.h), one class whose
// parts lower each family of instructions: lower.cpp (the entry, the walk's
// constructs, returns and traps), lower_ops.cpp (each instruction's case),
// lower_calls.cpp, lower_numeric.cpp, lower_memory.cpp and lower_objects.cpp.
// Runs after validation: heights, branch targets and types are trusted; a
// mismatch is a broken invariant of the layer. Locals, block results and call
// frames are allocas, which LLVM's SROA turns into registers.
#pragma once

#include "wasm/internal/native/abi.h"
#include "wasm/internal/native/lower.h"
#include "wasm/internal/traps.h"
#include "wasm/internal/walk.h"
#include "wasm/trap.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace orvel::wasm::native {

using llvm::BasicBlock;
using llvm::Type;
using llvm::Value;

inline constexpr size_t kTraps = 0
#define ORVEL_COUNT(name, text) +1
    ORVEL_WASM_TRAPS(ORVEL_COUNT)
#undef ORVEL_COUNT
    ;

// The most functions a call_ref or a cast tests for before the general case.
inline constexpr size_t kMaxKnown = 4;

// Whether a call of type `t` returns as abi.h has it: at most one result.
inline bool one_result(const DefType* t) {
  return t->results.size() <= 1;
}

// i64 and f64 values are only carried: no instruction computes with them.
inline Type* type_of(llvm::LLVMContext& c, ValType t) {
  if (t.is_ref()) return llvm::PointerType::get(c, 0);
  switch (t.kind()) {
  case ValKind::I64: return Type::getInt64Ty(c);
  case ValKind::F32: return Type::getFloatTy(c);
  case ValKind::F64: return Type::getDoubleTy(c);
  default: return Type::getInt32Ty(c);
  }
}

// A value as the 8 bytes of a slot: a narrow one leaves the rest zero.
inline Value* slot_bits_of(llvm::IRBuilder<>& b, Value* v) {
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

// Its member functions are defined in the file of their family.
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

  void run();

private:
  // The entry block: parameters and zeroed locals in allocas, and the checks
  // of a call: a call made at the cap traps, and a function entered where
  // the native stack is short runs interpreted instead.
  void start();

  // The entry block of entry code from a loop: the locals from the frame,
  // and the depth the engine entered it at. The code before the loop, which
  // the entry block does not reach, follows.
  void start_from_frame();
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

  BasicBlock* trap_block(Trap t);
  BasicBlock* failed_block();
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
  Value* pop_to_slots(size_t n, size_t room);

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
  void ret(llvm::IRBuilder<>& b, Value* status, Value* result);

  void emit_return(uint8_t arity) { ret(b_, b_.getInt32(0), arity ? pop() : nullptr); }

  size_t height() const { return stack_.size(); }

  // Branches to the label of `c` (null: the body, a return) from a live
  // block, the top value carried when `arity` (and kept on the stack).
  void jump(const Ctl* c, uint8_t arity);

  void open(const Instr& in, Ctl& c);

  void else_(const Instr&, Ctl& c);

  void end_body(const Instr& in) {
    if (live()) emit_return(in.arity);
  }

  void close(const Instr& in, Ctl& c);

  // A loop; entry code from it enters it from the entry block, with the
  // operands below it from the frame.
  void open_loop(Ctl& c);

  void branch(const Instr& in, Ctl* target);

  void branch_if(const Instr& in, Ctl* target);

  // A call of a function of type `type`: `direct` when the callee is native
  // code of this unit, else the native code that `callee` (the FuncInst) has
  // when it runs, or the engine.
  void call(const DefType* type, Value* callee, llvm::Function* direct);

  // A call of `body` on the top `n` values (popped), one level deeper.
  // Returns the status and the result of type `result` (null for none).
  std::pair<Value*, Value*> call_native(llvm::FunctionCallee body, size_t n, Type* result);

  // A call of FuncInst `callee` of type `type` on the top `n` values
  // (popped): of its native function if it has one (a subtype's lowers
  // alike), else through the engine; returns as call_native does.
  std::pair<Value*, Value*> call_any(const DefType* type, Value* callee, size_t n, Type* result);

  // A call of `callee` through the engine on the top `n` values (popped),
  // made at host depth `depth`; returns as call_native does.
  std::pair<Value*, Value*> call_engine(Value* callee, size_t n, Type* result, Value* depth);

  void call_direct(uint32_t index);

  // The defined and imported functions of type `type` that this body takes
  // a reference of: what a call_ref or a cast most likely meets. A callee
  // that LLVM finds to be a constant then meets only its own case.
  std::vector<uint32_t> referenced(const DefType* type) const;

  // The native code of this unit for function `index`, or null.
  llvm::Function* native_code(uint32_t index) const;

  // A call through a reference: a direct call when it is one of this unit's
  // functions that the body refers to, otherwise as `call` makes it (the
  // callee's native code, or the engine).
  void call_ref(const Instr& in);

  // Division and remainder, trapping on zero and (signed division) on
  // INT32_MIN / -1; the signed remainder by -1 is 0.
  Value* divide(Op op, Value* a, Value* x);

  // f32_min and f32_max (traps.h).
  Value* min_max(bool min, Value* a, Value* x);

  // f32 to i32, trapping outside `range` (traps.h).
  Value* truncate(Value* a, TruncRange range);

  // The address of `size` bytes of linear memory at `address` + `offset`,
  // trapping when they are not all inside it.
  Value* memory_at(Value* address, uint32_t offset, uint32_t size);
  void load(Value* address, const Instr& in, Type* t, bool sign);
  void store(const Instr& in, Type* t);

  Value* non_null(Value* ref);

  // A read of a field or element at `at` of storage type `storage`,
  // extended with `sign` when packed.
  Value* read(Value* at, const StorageType& storage, bool sign);

  Value* field_at(Value* object, uint32_t field);

  // The element `index` of array `array` of elements `storage`, trapping on
  // null and out of bounds.
  Value* element_at(Value* array, Value* index, const StorageType& storage);

  Value* array_length_of(Value* array);

  // An element write: packed integers keep their low bits.
  void store_element(Value* v, Value* at, const StorageType& storage);

  // Every instruction has its case here, with no default: one without a
  // translation does not build.
  void step(const Instr& in);

  // Whether `p` passes the test of ref.test and ref.cast to `target`: a
  // defined type is one comparison of the type its object starts with, after
  // those with the functions of that type that this body refers to.
  Value* passes(Value* p, ValType target);

  // The layout the translator made for `type`, which native code shares.
  Value* layout(const DefType* type);
  // The engine's struct allocation as an allocator function to LLVM, which
  // removes it when the struct is only written (arrays are allocated by
  // helpers it cannot remove: running out of memory stays observable).
  llvm::Function* struct_allocator();

  Value* allocated(Value* object);
  Value* array_length(Value* length);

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

} // namespace orvel::wasm::native
