// Loads and stores of the linear memory.
#include "wasm/internal/native/lowerer.h"

namespace orvel::wasm::native {

// The address of `size` bytes of linear memory at `address` + `offset`,
// trapping when they are not all inside it.
Value* Lowerer::memory_at(Value* address, uint32_t offset, uint32_t size) {
  Value* at = b_.CreateAdd(b_.CreateZExt(address, i64_), b_.getInt64(offset));
  Value* p =
      call_helper(u_.helpers.memory_at, ptr_, {constant_ptr(&u_.inst), at, b_.getInt32(size)});
  trap_if(b_.CreateIsNull(p), Trap::MemoryOutOfBounds);
  return p;
}

void Lowerer::load(Value* address, const Instr& in, Type* t, bool sign) {
  uint32_t size = uint32_t(t->getPrimitiveSizeInBits() / 8);
  Value* v = b_.CreateAlignedLoad(t, memory_at(address, in.offset(), size), llvm::MaybeAlign(1));
  push(t == i32_ ? v : sign ? b_.CreateSExt(v, i32_) : b_.CreateZExt(v, i32_));
}

void Lowerer::store(const Instr& in, Type* t) {
  Value* v = pop();
  Value* p = memory_at(pop(), in.offset(), uint32_t(t->getPrimitiveSizeInBits() / 8));
  b_.CreateAlignedStore(t == i32_ ? v : b_.CreateTrunc(v, t), p, llvm::MaybeAlign(1));
}

} // namespace orvel::wasm::native
