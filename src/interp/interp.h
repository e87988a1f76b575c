// The bytecode interpreter: each engine call of an interpreted function runs
// a direct-threaded loop over the function's decoded code (decode.h), on
// engine values in frame slots, recording the locations of every block it
// enters for the first time as coverage. A call from interpreted code to an
// interpreted function stays in that loop: it pushes the callee's frame and
// goes on in its code, and the callee's return pops it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bc/types.h"
#include "interp/abstract_type.h"
#include "interp/decode.h"
#include "interp/frame_stack.h"
#include "rt/runtime.h"
#include "tir/tcx.h"
#include "wasm/value.h"

namespace orvel::rt {

// Whether interpreted code records its coverage in the runtime's metrics: a
// run that never reads it (the driver's) skips it, and its jumps to blocks
// that only jump go straight to their last target.
enum class Coverage : bool { Skipped, Recorded };

// The frames of interpreted calls made from interpreted code, shared by all
// of a runtime's activations (defined with the loop).
class Activations;

// A bytecode function as an engine-callable function.
class BytecodeFunc final : public WasmFunc {
public:
  // `frames` holds the locals of every activation of the runtime's
  // interpreted functions and `activations` the frames of those called from
  // interpreted code, `metrics` their coverage; `tcx` is read only while the
  // body is decoded; `unit` is the runtime's unit value.
  BytecodeFunc(bc::Function function, const tir::Tcx& tcx, wasm::Val unit, FrameStack& frames,
               Activations& activations, BorrowCell<Metrics>& metrics, Coverage coverage);

  Type src_type() const override;
  Type rt_type() const override;
  // An interpreted call made by the engine (or by interpreted code with no
  // room left for the frame; it enters the others in its own loop).
  Result<wasm::Val> call(const Runtime& rt, wasm::Caller& caller,
                         std::span<const wasm::Val> args) const override;

  const bc::Function& function() const { return function_; }
  const DecodedBody& body() const { return body_; }
  SlotCache& cache(std::uint32_t index) const { return caches_[index]; }
  wasm::WriteCache& write_cache(std::uint32_t index) const { return write_caches_[index]; }
  // The text of literal `index`, made at its first use (an i32 until then):
  // texts are immutable and compared by content, so one object serves every
  // evaluation.
  wasm::Val& text(std::uint32_t index) const { return texts_[index]; }
  FrameStack& frames() const { return frames_; }
  Activations& activations() const { return activations_; }
  // The slots of a frame: locals, scratch and constants.
  std::size_t frame_slots() const { return frame_slots_; }
  bool records_coverage() const { return records_coverage_; }
  // The function's coverage set, created at its first activation.
  [[gnu::always_inline]] const CoverageHandle& coverage() const {
    if (!coverage_) [[unlikely]]
      make_coverage();
    return *coverage_;
  }
  // Counts one call; true exactly when it is the function's second.
  [[gnu::always_inline]] bool register_call() const {
    if (calls_ == nullptr) [[unlikely]]
      find_calls();
    auto metrics = metrics_.write();
    return ++*calls_ == 2;
  }
  // Whether `args` match the parameter types, and `value` the result type:
  // the engine's checks of a host call, which then need not run.
  // Inline: every interpreted call makes them.
  bool accepts(std::span<const wasm::Val> args) const {
    if (args.size() != params_.size()) return false;
    for (std::size_t i = 0; i < args.size(); ++i)
      if (!params_[i].matches(args[i])) return false;
    return true;
  }
  // Whether the first `leading` of `args` match their parameter types, the
  // rest being known to have theirs (has_params).
  bool accepts_leading(const wasm::Val* args, std::size_t leading) const {
    for (std::size_t i = 0; i < leading; ++i)
      if (!params_[i].matches(args[i])) return false;
    return true;
  }
  // A value in a slot has its local's type: a function whose every Return
  // reads a local of the result type, or a constant of it, needs no check.
  bool returns(wasm::Val value) const { return returns_typed_ || result_.matches(value); }
  // Whether the parameters after the first `leading` have exactly `types`.
  bool has_params(std::size_t leading, std::span<const Type> types) const;
  // The static types of the values call sites read (by index in the body's
  // arg_slots): a local's type, or none for another slot.
  std::span<const Type> arg_types(std::uint32_t first, std::uint32_t count) const {
    return std::span(arg_types_).subspan(first, count);
  }

private:
  bc::Function function_;
  // The types of rt_type() in host signatures.
  std::vector<AbstractType> params_;
  AbstractType result_;
  bool returns_typed_ = false;
  std::vector<Type> arg_types_;
  DecodedBody body_; // with each instruction's handler set
  std::size_t frame_slots_;
  bool records_coverage_;
  mutable std::vector<SlotCache> caches_;
  mutable std::vector<wasm::WriteCache> write_caches_;
  mutable wasm::ValVec texts_;
  FrameStack& frames_;
  Activations& activations_;
  BorrowCell<Metrics>& metrics_;
  mutable std::optional<CoverageHandle> coverage_;
  mutable std::uint64_t* calls_ = nullptr; // the function's entry of Metrics::calls

  [[gnu::cold, gnu::noinline]] void make_coverage() const;
  [[gnu::cold, gnu::noinline]] void find_calls() const;
};

// The interpreted function whose engine function has host data `host_data`
// (Func::host_data): interpreted functions are the one kind that carries it.
inline const BytecodeFunc* interpreted(const void* host_data) {
  return static_cast<const BytecodeFunc*>(static_cast<const WasmFunc*>(host_data));
}

// The interpreter a runtime is created with: one frame stack for all of the
// runtime's activations.
std::unique_ptr<Interpreter> make_interpreter(Coverage coverage = Coverage::Recorded);

} // namespace orvel::rt
