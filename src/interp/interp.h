// The bytecode interpreter: each engine call of an interpreted function runs
// one Frame over the function's control-flow graph, statement by statement,
// on engine values, recording every executed location as coverage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bc/types.h"
#include "interp/abstract_type.h"
#include "interp/frame_stack.h"
#include "interp/steps.h"
#include "rt/runtime.h"
#include "tir/tcx.h"
#include "wasm/value.h"

namespace orvel::rt {

// A bytecode function as an engine-callable function.
class BytecodeFunc final : public WasmFunc {
public:
  // `frames` holds the locals of every activation of the runtime's
  // interpreted functions, `metrics` their coverage; `tcx` is read only
  // while the body is decoded.
  BytecodeFunc(bc::Function function, const tir::Tcx& tcx, FrameStack& frames,
               BorrowCell<Metrics>& metrics);

  Type src_type() const override;
  Type rt_type() const override;
  // An interpreted call, whoever makes it: the engine, or interpreted code
  // (which first makes the engine's checks itself).
  Result<wasm::Val> call(const Runtime& rt, wasm::Caller& caller,
                         std::span<const wasm::Val> args) const override;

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
  FrameStack& frames() const { return frames_; }
  // The function's coverage set, created at its first activation.
  CoverageHandle coverage() const {
    if (!coverage_) [[unlikely]]
      coverage_ = CoverageHandle::of(metrics_, function_.name, function_.body.locations->size());
    return *coverage_;
  }
  // Whether `args` match the parameter types, and `value` the result type:
  // the engine's checks of a host call, which then need not run.
  bool accepts(std::span<const wasm::Val> args) const;
  bool returns(wasm::Val value) const { return result_.matches(value); }

private:
  [[noreturn, gnu::cold, gnu::noinline]] static void no_block(bc::BasicBlockIdx block);

  bc::Function function_;
  // The types of rt_type() in host signatures.
  std::vector<AbstractType> params_;
  AbstractType result_;
  std::vector<BlockSteps> steps_; // by block
  std::uint32_t reusing_sites_;
  std::size_t locals_count_;
  FrameStack& frames_;
  BorrowCell<Metrics>& metrics_;
  mutable std::optional<CoverageHandle> coverage_;
};

// The bytecode of `f` when it is an interpreted function, the one kind of
// engine function that carries host data.
inline const BytecodeFunc* interpreted(wasm::Func f) {
  return static_cast<const BytecodeFunc*>(static_cast<const WasmFunc*>(f.host_data()));
}

// The interpreter a runtime is created with: one frame stack for all of the
// runtime's activations.
std::unique_ptr<Interpreter> make_interpreter();

} // namespace orvel::rt
