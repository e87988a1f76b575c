// The numeric instructions that trap or need more than one LLVM instruction.
#include "wasm/internal/native/lowerer.h"

namespace orvel::wasm::native {

// Division and remainder, trapping on zero and (signed division) on
// INT32_MIN / -1; the signed remainder by -1 is 0.
Value* Lowerer::divide(Op op, Value* a, Value* x) {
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
Value* Lowerer::min_max(bool min, Value* a, Value* x) {
  Value* nan = llvm::ConstantFP::get(f32_, kF32MinMaxNaN);
  Value* negative = b_.CreateICmpSLT(b_.CreateBitCast(a, i32_), b_.getInt32(0));
  Value* equal = min ? b_.CreateSelect(negative, a, x) : b_.CreateSelect(negative, x, a);
  Value* less = min ? b_.CreateFCmpOLT(a, x) : b_.CreateFCmpOGT(a, x);
  Value* ordered = b_.CreateSelect(b_.CreateFCmpOEQ(a, x), equal, b_.CreateSelect(less, a, x));
  return b_.CreateSelect(b_.CreateFCmpUNO(a, x), nan, ordered);
}

// f32 to i32, trapping outside `range` (traps.h).
Value* Lowerer::truncate(Value* a, TruncRange range) {
  trap_if(b_.CreateFCmpUNO(a, a), Trap::BadConversion);
  Value* low = llvm::ConstantFP::get(f32_, range.low);
  Value* above = range.low_passes ? b_.CreateFCmpOGE(a, low) : b_.CreateFCmpOGT(a, low);
  Value* in_range =
      b_.CreateAnd(above, b_.CreateFCmpOLT(a, llvm::ConstantFP::get(f32_, range.high)));
  trap_if(b_.CreateNot(in_range), Trap::IntOverflow);
  return range.low_passes ? b_.CreateFPToSI(a, i32_) : b_.CreateFPToUI(a, i32_);
}

} // namespace orvel::wasm::native
