// The bytecode interpreter: each engine call of an interpreted function runs
// one Frame over the function's control-flow graph, statement by statement,
// on engine values, recording every executed location as coverage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bc/types.h"
#include "interp/abstract_type.h"
#include "rt/runtime.h"
#include "interp/steps.h"
#include "utils/bit_set.h"
#include "utils/panic.h"
#include "wasm/objects.h"
#include "wasm/value.h"

namespace orvel::rt {

// A bytecode function as an engine-callable function.
class BytecodeFunc final : public WasmFunc {
public:
  explicit BytecodeFunc(bc::Function function);

  Type src_type() const override;
  Type rt_type() const override;
  Result<wasm::Val> call(const Runtime& rt, wasm::Caller& caller,
                         std::span<const wasm::Val> args) const override;
  // The call the engine would make of its host function `f`, defined with
  // this function's type (the same checks, limits and errors), made without
  // the engine.
  Result<wasm::Val> call_checked(const Runtime& rt, wasm::Store& store, wasm::Func f,
                                 std::span<const wasm::Val> args) const;
  // The same, inlined into the caller.
  Result<wasm::Val> enter(const Runtime& rt, wasm::Store& store, wasm::Func f,
                          std::span<const wasm::Val> args) const;

  const bc::Function& function() const { return function_; }

  const BlockSteps& steps(bc::BasicBlockIdx block) const {
    if (block >= steps_.size()) [[unlikely]]
      no_block(block);
    return steps_[block];
  }
  // Block `block`, already looked up as `found` (null when absent).
  const BlockSteps& steps(const BlockSteps* found, bc::BasicBlockIdx block) const {
    return found != nullptr ? *found : steps(block);
  }
  // The number of stack allocations that reuse their entry.
  std::uint32_t reusing_sites() const { return reusing_sites_; }
  std::size_t locals_count() const { return locals_count_; }
  // The function's set in the coverage map of `metrics`, created empty when
  // absent.
  utils::BitSet& coverage(TryRwLock<Metrics>& metrics) const;

private:
  [[noreturn, gnu::cold, gnu::noinline]] static void no_block(bc::BasicBlockIdx block);
  // The call itself, after the engine's checks.
  Result<wasm::Val> run(const Runtime& rt, wasm::Caller& caller,
                        std::span<const wasm::Val> args) const;
  // Whether `args` match the parameter types, which `call_checked` then
  // need not check again.
  bool accepts(std::span<const wasm::Val> args) const;

  bc::Function function_;
  // The types of rt_type() in host signatures.
  std::vector<AbstractType> params_;
  AbstractType result_;
  std::vector<BlockSteps> steps_; // by block
  std::uint32_t reusing_sites_;
  std::size_t locals_count_;
  // The set once created: entries of the coverage map are never removed, so
  // it stays where it is. The function belongs to one runtime.
  mutable utils::BitSet* coverage_ = nullptr;
};

// The bytecode of `f` when it is an interpreted function, the one kind of
// engine function that carries host data.
inline const BytecodeFunc* interpreted(wasm::Func f) {
  return static_cast<const BytecodeFunc*>(f.host_data());
}

// What a place resolves to.
namespace mem {
struct Local {
  bc::LocalIdx local;
};
struct Field {
  wasm::StructRef object;
  std::uint32_t index;
};
struct Element {
  wasm::ArrayRef array;
  std::uint32_t index;
};
// Element `index` of stack allocation `alloc` of the frame.
struct Stack {
  std::uint32_t alloc;
  std::uint32_t index;
};
} // namespace mem
using MemPlace = std::variant<mem::Local, mem::Field, mem::Element, mem::Stack>;

// Values gathered for a call or an allocation: on the native stack, which the
// collector scans, while they are few.
class Gathered {
public:
  explicit Gathered(std::size_t leading) : size_(leading) {}
  void push_back(wasm::Val value) {
    if (size_ < kInline) {
      inline_.values[size_++] = value;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.values, inline_.values + kInline);
    heap_.push_back(value);
    ++size_;
  }
  wasm::Val& operator[](std::size_t i) { return size_ <= kInline ? inline_.values[i] : heap_[i]; }
  std::span<const wasm::Val> values() const {
    return size_ <= kInline ? std::span<const wasm::Val>(inline_.values, size_)
                            : std::span<const wasm::Val>(heap_);
  }

private:
  static constexpr std::size_t kInline = 8;
  // Left unset: only the first `size_` are ever read, after being written.
  union Inline {
    Inline() {}
    wasm::Val values[kInline];
  } inline_;
  wasm::ValVec heap_;
  std::size_t size_;
};

// One activation of an interpreted function.
class Frame {
public:
  Frame(const BytecodeFunc& func, const Runtime& rt, wasm::Caller& caller,
        std::span<const wasm::Val> args);
  ~Frame() { frames_.pop(mark_); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Runs to the first Return.
  Result<wasm::Val> eval();
  // `dest` is the type of the place the value is stored into.
  Result<wasm::Val> eval_rvalue(const bc::Rvalue& rvalue, Type dest);
  Result<wasm::Val> eval_operand(const bc::Operand& operand);
  Result<MemPlace> resolve_place(bc::Place place);
  Result<wasm::Val> eval_mem_place(const MemPlace& place);
  Result<wasm::StructRef> struct_ref(wasm::Val value);
  Result<wasm::Func> func_ref(wasm::Val value);

private:
  // A decoded step; false when its operands are not of the expected form, so
  // the statement must run through the general path (which reports why).
  bool run_decoded(const Step& step);
  // The value of a decoded operand; null for an absent local.
  const wasm::Val* step_operand(const StepOperand& operand) const;
  std::optional<std::uint32_t> step_index(const StepOperand& operand) const;
  // Stores into a local; true.
  bool set_local(bc::LocalIdx local, wasm::Val value);
  // The element `index` of the stack entry `handle`, when both exist.
  wasm::Val* stack_element(wasm::Val handle, std::uint32_t index);
  // Element (or field, unless `element`) `index` of the stack entry, array or
  // struct `object`; none or false when there is none or it cannot be read or
  // set. Reads learn the kind of the slots of the object's type into `cache`.
  std::optional<wasm::Val> read_part(wasm::Val object, bool element, std::uint32_t index,
                                     SlotCache& cache);
  bool write_part(wasm::Val object, bool element, std::uint32_t index, wasm::Val value);
  Result<void> run_statement(const Step& step);
  // A decoded call: the general path when a local it reads is absent.
  Result<void> run_call(const Step& step);
  Result<void> store_value(const MemPlace& place, wasm::Val value);
  Result<MemPlace> project(const MemPlace& base, const bc::ProjectionElem& elem);
  Result<wasm::Val> eval_cast(const bc::Rvalue::Cast& cast);
  Result<wasm::Val> eval_closure(Symbol f, std::span<const bc::Operand> env);
  Result<wasm::Val> eval_alloc(const bc::Rvalue::Alloc& alloc, Type dest,
                               std::uint32_t site = Step::kFreshEntry);
  // A stack entry for an allocation at `site`, and its handle.
  std::pair<wasm::ValVec*, std::int32_t> stack_entry(std::uint32_t site);
  // A heap tuple, struct or array of `values`.
  Result<wasm::Val> allocate(bc::AllocKind kind, std::span<const wasm::Val> values, Type dest);
  Result<wasm::Val> eval_binop(const bc::Rvalue::Binop& binop);
  Result<wasm::Val> eval_call(const bc::Rvalue::Call& call);
  // Calls the function of closure `callee` with its environment as `args[0]`
  // and the arguments after it; `cache` as closure_object's.
  Result<wasm::Val> call_closure(wasm::Val callee, Gathered& args, SlotCache& cache);
  // The error of a call of `callee`, which is not a closure.
  [[gnu::cold, gnu::noinline]] wasm::Error not_a_closure(wasm::Val callee);
  Result<wasm::Val> eval_method_call(const bc::Rvalue::MethodCall& call);
  // Evaluates `operands` in order into `out` after the values it holds.
  Result<void> eval_operands(std::span<const bc::Operand> operands, Gathered& out);
  // A failure of the program: stored as the pending panic message.
  wasm::Error program_failure(std::string message) const;

  const BytecodeFunc& func_;
  const bc::Function& function_;
  const Runtime& rt_;
  wasm::Caller& caller_;
  FrameStack& frames_;
  FrameStack::Mark mark_;
  wasm::Val* locals_;
  std::uint8_t* present_;
  std::vector<wasm::ValVec> stack_;
  std::vector<std::int32_t> site_entries_; // by reusing site: its entry, or -1
  TryRwLock<Metrics>& metrics_;
  wasm::Val unit_;
};

} // namespace orvel::rt
