// Structs, arrays and reference tests.
#include "wasm/internal/native/lowerer.h"

#include <llvm/IR/Attributes.h>

namespace orvel::wasm::native {

Value* Lowerer::non_null(Value* ref) {
  trap_if(b_.CreateIsNull(ref), Trap::NullReference);
  return ref;
}

// A read of a field or element at `at` of storage type `storage`,
// extended with `sign` when packed.
Value* Lowerer::read(Value* at, const StorageType& storage, bool sign) {
  if (storage.packed == Packed::None) return b_.CreateLoad(type_of(c_, storage.type), at);
  Type* narrow = storage.packed == Packed::I8 ? b_.getInt8Ty() : b_.getInt16Ty();
  Value* v = b_.CreateLoad(narrow, at);
  return sign ? b_.CreateSExt(v, i32_) : b_.CreateZExt(v, i32_);
}

Value* Lowerer::field_at(Value* object, uint32_t field) {
  return b_.CreateConstInBoundsGEP1_64(b_.getInt8Ty(), object,
                                       kFieldsOffset + field * sizeof(Slot));
}

// The element `index` of array `array` of elements `storage`, trapping on
// null and out of bounds.
Value* Lowerer::element_at(Value* array, Value* index, const StorageType& storage) {
  non_null(array);
  trap_if(b_.CreateICmpUGE(index, array_length_of(array)), Trap::ArrayOutOfBounds);
  Value* offset =
      b_.CreateAdd(b_.CreateMul(b_.CreateZExt(index, i64_), b_.getInt64(element_size(storage))),
                   b_.getInt64(kElementsOffset));
  return slot_at(array, offset);
}

Value* Lowerer::array_length_of(Value* array) {
  return load_invariant(i32_, b_.CreateConstInBoundsGEP1_64(b_.getInt8Ty(), array, kLengthOffset));
}

// An element write: packed integers keep their low bits.
void Lowerer::store_element(Value* v, Value* at, const StorageType& storage) {
  if (storage.packed != Packed::None)
    v = b_.CreateTrunc(v, storage.packed == Packed::I8 ? b_.getInt8Ty() : b_.getInt16Ty());
  b_.CreateStore(v, at);
}

// Whether `p` passes the test of ref.test and ref.cast to `target`: a
// defined type is one comparison of the type its object starts with, after
// those with the functions of that type that this body refers to.
Value* Lowerer::passes(Value* p, ValType target) {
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
Value* Lowerer::layout(const DefType* type) {
  for (const ObjectLayout& l : u_.inst.code.pool)
    if (l.type == type) return constant_ptr(&l);
  fail("native: a type without a layout");
}

// The engine's struct allocation as an allocator function to LLVM, which
// removes it when the struct is only written (arrays are allocated by
// helpers it cannot remove: running out of memory stays observable).
llvm::Function* Lowerer::struct_allocator() {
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

Value* Lowerer::allocated(Value* object) {
  trap_if(b_.CreateIsNull(object), Trap::OutOfMemory);
  return object;
}

Value* Lowerer::array_length(Value* length) {
  trap_if(b_.CreateICmpUGT(length, b_.getInt32(kMaxArrayLength)), Trap::ArrayTooLarge);
  return length;
}

} // namespace orvel::wasm::native
