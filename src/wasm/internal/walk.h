// The walk over a validated body that both engine tiers make: it skips dead
// code, checks the tier's operand height, and owns the control stack and the
// resolution of branch targets; the tier gets one hook per construct.
#pragma once

#include "wasm/module.h"

#include <cstdint>
#include <vector>

namespace orvel::wasm {

// The instructions that the walk hands to hooks of their own, as the cases
// of a tier's switch over the others (which then still names every opcode).
#define ORVEL_WASM_WALKED_CASES                                                                    \
  case Op::Block:                                                                                  \
  case Op::Loop:                                                                                   \
  case Op::If:                                                                                     \
  case Op::Else:                                                                                   \
  case Op::End:                                                                                    \
  case Op::Br:                                                                                     \
  case Op::BrIf

// An open block, loop or if, with what tier `Data` keeps of it.
template <class Data> struct Control {
  Op op;
  uint32_t opener; // its instruction index
  uint32_t base;   // the operand height at its start (an if's condition popped)
  uint8_t arity;   // its results
  Data data{};
};

// Tier (derived from Walker<Tier, Data>) provides:
//   bool live(), size_t height()        whether code here is reachable, and
//                                       the tier's operand height
//   open(in, control)                   block, loop, if: `control` just pushed
//   else_(in, control)                  else of the innermost if
//   close(in, control)                  end of `control`, popped after
//   end_body(in)                        the final end
//   branch(in, target), branch_if(in, target): br and br_if, target null
//                                       for the body (a return)
//   step(in)                            every other instruction
template <class Tier, class Data> class Walker {
public:
  explicit Walker(const Function& func) : func_(func) {}

protected:
  using Ctl = Control<Data>;

  void walk() {
    Tier& tier = static_cast<Tier&>(*this);
    for (uint32_t i = 0; i < func_.code.size(); ++i) {
      const Instr& in = func_.code[i];
      if (in.dead) continue;
      if (tier.live() && tier.height() != in.height) fail("engine: operand height mismatch");
      switch (in.op) {
      case Op::Block:
      case Op::Loop:
      case Op::If:
        controls_.push_back({in.op, i, in.height - (in.op == Op::If ? 1u : 0u), in.arity});
        tier.open(in, controls_.back());
        break;
      case Op::Else: tier.else_(in, innermost()); break;
      case Op::End:
        if (in.opener() == kNoIndex) {
          tier.end_body(in);
        } else {
          tier.close(in, innermost());
          controls_.pop_back();
        }
        break;
      case Op::Br: tier.branch(in, target(in)); break;
      case Op::BrIf: tier.branch_if(in, target(in)); break;
      default: tier.step(in);
      }
    }
  }

  Ctl& innermost() {
    if (controls_.empty()) fail("engine: no open block");
    return controls_.back();
  }

  const Function& func_;

private:
  // The construct that branch `in` goes to, or null for the body. Dead code
  // opens no construct and holds every construct inside it, so the depth
  // counts open ones only.
  Ctl* target(const Instr& in) {
    if (in.target() == kNoIndex) return nullptr;
    if (in.depth() >= controls_.size()) fail("engine: branch to an unknown label");
    Ctl& c = controls_[controls_.size() - 1 - in.depth()];
    if (c.opener != in.target()) fail("engine: branch to an unknown label");
    return &c;
  }

  std::vector<Ctl> controls_;
};

} // namespace orvel::wasm
