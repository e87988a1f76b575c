// Calls: direct, through a reference, and through the engine.
#include "wasm/internal/native/lowerer.h"

#include <algorithm>
#include <array>

namespace orvel::wasm::native {

// A call of a function of type `type`: `direct` when the callee is native
// code of this unit, else the native code that `callee` (the FuncInst) has
// when it runs, or the engine.
void Lowerer::call(const DefType* type, Value* callee, llvm::Function* direct) {
  Type* result = type->results.empty() ? nullptr : type_of(c_, type->results[0]);
  size_t n = type->params.size();
  auto [status, value] =
      direct ? call_native(direct, n, result) : call_any(type, callee, n, result);
  check_status(status);
  if (value) push(value);
}

// A call of `body` on the top `n` values (popped), one level deeper.
// Returns the status and the result of type `result` (null for none).
std::pair<Value*, Value*> Lowerer::call_native(llvm::FunctionCallee body, size_t n, Type* result) {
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
std::pair<Value*, Value*> Lowerer::call_any(const DefType* type, Value* callee, size_t n,
                                            Type* result) {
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
std::pair<Value*, Value*> Lowerer::call_engine(Value* callee, size_t n, Type* result,
                                               Value* depth) {
  Value* frame = pop_to_slots(n, result ? 1 : 0);
  b_.CreateStore(depth, load_invariant(ptr_, entry_field(b_, offsetof(Entry, depth))));
  Value* status =
      call_helper(u_.helpers.call_engine, i32_, {entry_, constant_ptr(&u_.inst), callee, frame});
  return {status, result ? b_.CreateLoad(result, frame) : nullptr};
}

void Lowerer::call_direct(uint32_t index) {
  FuncInst* callee = u_.inst.func(index);
  call(callee->type, constant_ptr(callee), native_code(index));
}

// The defined and imported functions of type `type` that this body takes
// a reference of: what a call_ref or a cast most likely meets. A callee
// that LLVM finds to be a constant then meets only its own case.
std::vector<uint32_t> Lowerer::referenced(const DefType* type) const {
  std::vector<uint32_t> out;
  for (uint32_t k : referenced_)
    if (u_.inst.func(k)->type == type && std::find(out.begin(), out.end(), k) == out.end() &&
        out.size() < kMaxKnown)
      out.push_back(k);
  return out;
}

// The native code of this unit for function `index`, or null.
llvm::Function* Lowerer::native_code(uint32_t index) const {
  uint32_t imports = u_.inst.num_imports;
  return index >= imports ? u_.funcs[index - imports] : nullptr;
}

// A call through a reference: a direct call when it is one of this unit's
// functions that the body refers to, otherwise as `call` makes it (the
// callee's native code, or the engine).
void Lowerer::call_ref(const Instr& in) {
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

} // namespace orvel::wasm::native
