// Each instruction's lowering: the one switch over every opcode.
#include "wasm/internal/native/lowerer.h"

#include <llvm/IR/Intrinsics.h>

namespace orvel::wasm::native {

// Every instruction has its case here, with no default: one without a
// translation does not build.
void Lowerer::step(const Instr& in) {
  // Any instruction may follow a terminator (a branch, a return, the unreachable trap), so reopen
  // first gives it an unreached block of its own and the builder never appends after a terminator.
  reopen();
// The operators over the top value `a`, or over `a` and the top value `x`.
#define UNARY(name, expr)                                                                          \
  case Op::name: {                                                                                 \
    Value* a = pop();                                                                              \
    push(expr);                                                                                    \
    break;                                                                                         \
  }
// `x` is the top value and `a` the one below it, so for 7 then 3 pushed, i32.sub gets a = 7, x = 3
// and pushes 4.
#define BINARY(name, expr)                                                                         \
  case Op::name: {                                                                                 \
    Value* x = pop();                                                                              \
    Value* a = pop();                                                                              \
    push(expr);                                                                                    \
    break;                                                                                         \
  }
// The intrinsic is overloaded on the operand's type, which is f32 for every case that uses this.
#define F32_UNARY(name, id) UNARY(name, b_.CreateUnaryIntrinsic(llvm::Intrinsic::id, a))
  switch (in.op) {
  // The branch ends the current block; whatever follows in the body is emitted into the block that
  // reopen makes.
  case Op::Unreachable: b_.CreateBr(trap_block(Trap::Unreachable)); break;
  case Op::Nop:
    break;
  // The walk lowers these constructs itself through open, else_, close, branch and the other
  // hooks, so one reaching step is a broken invariant and fail stops the translation.
  ORVEL_WASM_WALKED_CASES:
    fail("native: a construct that the walk hands over");
  case Op::Return: emit_return(in.arity); break;
  case Op::Call: call_direct(in.func()); break;
  case Op::CallRef: call_ref(in); break;
  case Op::Drop: pop(); break;
  // The condition is on top, the value chosen when it is zero below it, and the value chosen when
  // it is nonzero deepest.
  case Op::Select:
  case Op::SelectT: {
    Value* cond = b_.CreateICmpNE(pop(), b_.getInt32(0));
    Value* other = pop();
    Value* first = pop();
    push(b_.CreateSelect(cond, first, other));
    break;
  }
  case Op::LocalGet:
    // The load takes its type from the local's alloca, so it always matches the type start() gave
    // that local.
    push(b_.CreateLoad(locals_[in.local()]->getAllocatedType(), locals_[in.local()]));
    break;
  case Op::LocalSet: b_.CreateStore(pop(), locals_[in.local()]); break;
  // Unlike local.set, the value stays on the stack.
  case Op::LocalTee: b_.CreateStore(stack_.back(), locals_[in.local()]); break;
  // load pops nothing itself; the address is popped here, and the 8-bit loads are widened to i32
  // by sign or zero extension inside load.
  case Op::I32Load: load(pop(), in, i32_, false); break;
  case Op::I32Load8S: load(pop(), in, b_.getInt8Ty(), true); break;
  case Op::I32Load8U: load(pop(), in, b_.getInt8Ty(), false); break;
  // store pops the value and then the address; store8 keeps only the low 8 bits of the value.
  case Op::I32Store: store(in, i32_); break;
  case Op::I32Store8: store(in, b_.getInt8Ty()); break;
  case Op::MemorySize:
    push(call_helper(u_.helpers.memory_size, i32_, {constant_ptr(&u_.inst)}));
    break;
    UNARY(MemoryGrow, call_helper(u_.helpers.memory_grow, i32_, {constant_ptr(&u_.inst), a}))
  case Op::I32Const: push(b_.getInt32(uint32_t(in.i32()))); break;
  case Op::F32Const:
    // Built from the raw bits, so NaN payloads and the sign of zero come through exactly.
    push(llvm::ConstantFP::get(
        c_, llvm::APFloat(llvm::APFloat::IEEEsingle(), llvm::APInt(32, in.f32_bits()))));
    break;
    // Comparisons give an i1; bool_to_i32 zero-extends it to the 0 or 1 that wasm expects, here
    // and in each comparison case below.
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
    // A null has the same pointer constant whatever its heap type.
    push(llvm::ConstantPointerNull::get(ptr_));
    break;
    UNARY(RefIsNull, bool_to_i32(b_.CreateIsNull(a)))
  case Op::RefFunc:
    // The FuncInst's address becomes a constant, the same one that call_ref and passes compare
    // callees against.
    push(constant_ptr(u_.inst.func(in.func())));
    break;
    // Reference equality is pointer identity.
    BINARY(RefEq, bool_to_i32(b_.CreateICmpEQ(a, x)))
  case Op::RefAsNonNull: push(non_null(pop())); break;
  case Op::StructNew: {
    // The fields written here: a read of the new struct's field in this
    // function is then the value written, and a struct that nothing else
    // reads is no allocation at all.
    Value* s = allocated(b_.CreateCall(struct_allocator(), {entry_, layout(in.type.def())}));
    // The n field values are the top n stack values, with field 0 the deepest: for three fields
    // over a stack ending a, b, c, field 0 gets a and field 2 gets c.
    size_t n = in.type.def()->fields.size();
    for (size_t i = 0; i < n; ++i)
      store_slot(stack_[stack_.size() - n + i], field_at(s, uint32_t(i)));
    // The operands are read in place during the stores and only dropped afterwards, under the new
    // struct.
    stack_.resize(stack_.size() - n);
    push(s);
    break;
  }
  // This uses the same allocator as struct.new, but no field is written after it, so the struct
  // keeps what that allocation gives it.
  case Op::StructNewDefault:
    push(allocated(b_.CreateCall(struct_allocator(), {entry_, layout(in.type.def())})));
    break;
  // The three cases share one path; only StructGetS asks for sign extension, and read ignores the
  // flag for an unpacked field.
  case Op::StructGet:
  case Op::StructGetS:
  case Op::StructGetU: {
    Value* at = field_at(non_null(pop()), in.field());
    push(read(at, in.type.def()->fields[in.field()].storage, in.op == Op::StructGetS));
    break;
  }
  // The value is on top and the struct below it; the null check comes before the field address is
  // formed.
  case Op::StructSet: {
    Value* v = pop();
    store_slot(v, field_at(non_null(pop()), in.field()));
    break;
  }
  // The length is on top and the initial value below it; the length is checked against
  // kMaxArrayLength before the helper, and the value travels as its 8 slot bits.
  case Op::ArrayNew: {
    Value* length = array_length(pop());
    Value* bits = slot_bits(pop());
    push(allocated(
        call_helper(u_.helpers.new_array_of, ptr_, {entry_, layout(in.type.def()), length, bits})));
    break;
  }
  case Op::ArrayNewDefault: {
    Value* length = array_length(pop());
    push(allocated(
        call_helper(u_.helpers.new_default_array, ptr_, {entry_, layout(in.type.def()), length})));
    break;
  }
  // The count elements go to a frame of slots, and the count is passed to the helper as a
  // constant.
  case Op::ArrayNewFixed: {
    Value* elements = pop_to_slots(in.count(), 0);
    push(
        allocated(call_helper(u_.helpers.new_fixed_array, ptr_,
                              {entry_, layout(in.type.def()), b_.getInt32(in.count()), elements})));
    break;
  }
  // The index is popped before the array; element_at traps on null and compares the index
  // unsigned, so a negative i32 is out of bounds.
  case Op::ArrayGet:
  case Op::ArrayGetS:
  case Op::ArrayGetU: {
    const StorageType& storage = in.type.def()->element().storage;
    Value* index = pop();
    push(read(element_at(pop(), index, storage), storage, in.op == Op::ArrayGetS));
    break;
  }
  // The value is popped first, then the index, then the array.
  case Op::ArraySet: {
    const StorageType& storage = in.type.def()->element().storage;
    Value* v = pop();
    Value* index = pop();
    store_element(v, element_at(pop(), index, storage), storage);
    break;
  }
  // The length is an invariant load, read only after the null check.
  case Op::ArrayLen: push(array_length_of(non_null(pop()))); break;
  case Op::RefTest:
  // A null passes only when the target type is nullable; the i1 outcome is pushed as 0 or 1.
  case Op::RefTestNull: push(bool_to_i32(passes(pop(), in.type))); break;
  case Op::RefCast:
  // A failed test traps with CastFailure; otherwise the same pointer goes back on the stack
  // unchanged.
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

} // namespace orvel::wasm::native
