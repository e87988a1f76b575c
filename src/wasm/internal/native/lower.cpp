#include "wasm/internal/native/lowerer.h"

namespace orvel::wasm::native {

void Lowerer::run() {
  for (const Instr& in : func_.code)
    if (!in.dead && in.op == Op::RefFunc) referenced_.push_back(in.func());
  if (loop_ == kNoIndex)
    start();
  else
    start_from_frame();
  walk();
  if (frame_ && !frame_entry_->getTerminator()) fail("native: no such loop");
}

// The entry block: parameters and zeroed locals in allocas, and the checks
// of a call: a call made at the cap traps, and a function entered where
// the native stack is short runs interpreted instead.
void Lowerer::start() {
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
void Lowerer::start_from_frame() {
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

BasicBlock* Lowerer::trap_block(Trap t) {
  BasicBlock*& bb = traps_[size_t(t)];
  if (!bb) {
    bb = block("trap");
    llvm::IRBuilder<> tb(bb);
    tb.CreateStore(tb.getInt32(int32_t(t)), entry_field(tb, offsetof(Entry, trap)));
    ret(tb, tb.getInt32(1), nullptr);
  }
  return bb;
}

BasicBlock* Lowerer::failed_block() {
  if (!failed_) {
    failed_ = block("failed");
    llvm::IRBuilder<> fb(failed_);
    ret(fb, fb.getInt32(1), nullptr);
  }
  return failed_;
}

// The top `n` values, popped, in a frame of at least `room` slots.
Value* Lowerer::pop_to_slots(size_t n, size_t room) {
  llvm::AllocaInst* slots = alloca_in_entry(i64_, unsigned(std::max<size_t>({n, room, 1})));
  for (size_t i = 0; i < n; ++i)
    store_slot(stack_[stack_.size() - n + i], b_.CreateConstInBoundsGEP1_64(i64_, slots, i));
  stack_.resize(stack_.size() - n);
  return slots;
}

// Returns `status` with `result` (poison when null) from a function with
// a result, `status` alone from one without. Entry code from a loop stores
// the result to the frame instead and restores the depth it was entered
// at, as entry_code() does.
void Lowerer::ret(llvm::IRBuilder<>& b, Value* status, Value* result) {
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

// Branches to the label of `c` (null: the body, a return) from a live
// block, the top value carried when `arity` (and kept on the stack).
void Lowerer::jump(const Ctl* c, uint8_t arity) {
  if (!c) {
    ret(b_, b_.getInt32(0), arity ? stack_.back() : nullptr);
    return;
  }
  if (arity && c->op != Op::Loop) b_.CreateStore(stack_.back(), c->data.result);
  b_.CreateBr(c->data.label);
}

void Lowerer::open(const Instr& in, Ctl& c) {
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

void Lowerer::else_(const Instr&, Ctl& c) {
  if (live()) jump(&c, uint8_t(c.data.result ? 1 : 0));
  b_.SetInsertPoint(c.data.else_arm);
  stack_.resize(c.base);
}

void Lowerer::close(const Instr& in, Ctl& c) {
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
void Lowerer::open_loop(Ctl& c) {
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

void Lowerer::branch(const Instr& in, Ctl* target) {
  reopen();
  jump(target, in.arity);
}

void Lowerer::branch_if(const Instr& in, Ctl* target) {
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
