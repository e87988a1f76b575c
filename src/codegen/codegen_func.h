// Instruction selection: the statements and terminator of each basic block of
// one bytecode function as WebAssembly instructions.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "bc/types.h"
#include "codegen/codegen_module.h"
#include "codegen/relooper.h"
#include "wasm/encoder.h"

namespace orvel::rt {

// Why a construct has no translation; its function stays interpreted.
using Unsupported = std::string;
template <typename T> using Gen = std::expected<T, Unsupported>;

class CodegenFunc {
public:
  CodegenFunc(CodegenModule& module, const bc::Function& function);

  Gen<WasmBlock> gen_block(const bc::BasicBlock& block);
  // Pushes the value of the place `local` + `elems`; its type.
  Gen<Type> gen_load(wasm::Sink& sink, bc::LocalIdx local,
                     std::span<const bc::ProjectionElem> elems);
  Gen<void> gen_operand(wasm::Sink& sink, const bc::Operand& operand);
  // `dest` is the type of the place being assigned.
  Gen<void> gen_rvalue(wasm::Sink& sink, const bc::Rvalue& rvalue, Type dest);

  // The locals after the parameters: the bytecode's, then the scratch locals.
  std::vector<wasm::ValType> local_types();
  // What the body runs first: the setting of the unit value, when used.
  void gen_prologue(wasm::Sink& sink);

private:
  Gen<void> gen_statement(wasm::Sink& sink, const bc::Statement& statement);
  // Whether `statement` assigns a local that only the statement after it
  // (`next`, or the terminator when null) reads, so that its value is
  // computed there, on the stack: a compare then fuses with the branch, an
  // argument is computed in its place.
  bool forwards(const bc::Statement& statement, const bc::Statement* next,
                const bc::Terminator& terminator) const;
  Gen<void> gen_operands(wasm::Sink& sink, std::span<const bc::Operand> operands);
  Gen<void> gen_closure(wasm::Sink& sink, Symbol f, std::span<const bc::Operand> env);
  Gen<void> gen_alloc(wasm::Sink& sink, const bc::Rvalue::Alloc& alloc, Type dest);
  // An array literal longer than array.new_fixed takes: a new array of
  // default elements, then each element set in order.
  Gen<void> gen_long_array(wasm::Sink& sink, std::span<const bc::Operand> elements, Type dest);
  Gen<void> gen_binop(wasm::Sink& sink, const bc::Rvalue::Binop& binop);
  Gen<void> gen_call(wasm::Sink& sink, const bc::Rvalue::Call& call);
  Gen<void> gen_method_call(wasm::Sink& sink, const bc::Rvalue::MethodCall& call, Type dest);
  // Calls the function reference on the stack, after its arguments, as `func`
  // (the environment first); narrows the result.
  void call_function_ref(wasm::Sink& sink, const kind::Func& func);
  Gen<void> gen_cast(wasm::Sink& sink, const bc::Rvalue::Cast& cast);
  // `==` or `!=` on objects: whether they are the same object (values of an
  // empty tuple or struct always are).
  Gen<void> gen_same(wasm::Sink& sink, const bc::Rvalue::Binop& binop);
  // The signed division of the two values on the stack, with the smallest int
  // divided by -1 giving the smallest int.
  Gen<void> gen_int_div(wasm::Sink& sink, const bc::Operand& divisor);
  void gen_string(wasm::Sink& sink, std::string_view text);
  // Casts the abstract value on the stack to `gen_ty` of `ty` when that is concrete.
  void narrow(wasm::Sink& sink, Type ty);
  // A call of the standard-library function `name` (present in every import list).
  void call_stdlib(wasm::Sink& sink, const char* name);
  // The unit value: every empty tuple or struct, and the environment of
  // standard-library calls and functions without captures. Kept in a local
  // set at entry: the function's own environment when that is a unit value,
  // else one new empty struct.
  void push_unit(wasm::Sink& sink);
  // A local of `type` for an intermediate value. Live within one statement,
  // which needs at most one per type.
  uint32_t scratch(wasm::ValType type);

  CodegenModule& module_;
  const bc::Function& function_;
  std::vector<wasm::ValType> scratch_types_;
  std::optional<uint32_t> unit_local_;
  std::vector<uint32_t> mentions_; // by local: the places based on it
  // The statements whose values the next reads of their locals compute, each
  // read by the one after it.
  std::vector<const bc::Statement*> forwarded_;
  std::vector<bc::LocalIdx> consumed_; // the locals of those computed so far in the block
};

} // namespace orvel::rt
