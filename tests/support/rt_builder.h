// Hand-built bytecode functions for the runtime's tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bc/types.h"

namespace orvel::rt::testing {

// Operand builders: a constant of each literal kind, a read of a place, and a named function of
// type ty.
inline bc::Operand int_(std::int32_t v) {
  return bc::Operand::constant({v});
}
inline bc::Operand flag(bool v) {
  return bc::Operand::constant({v});
}
inline bc::Operand float_(float v) {
  return bc::Operand::constant({v});
}
inline bc::Operand text(std::string v) {
  return bc::Operand::constant({std::move(v)});
}
inline bc::Operand op(bc::Place p) {
  return bc::Operand::place(p);
}
inline bc::Operand func(const char* name, Type ty) {
  return bc::Operand::func(Symbol::new_(name), ty);
}

inline bc::Rvalue binop(ast::Binop o, bc::Operand a, bc::Operand b) {
  return {bc::Rvalue::Binop{o, std::move(a), std::move(b)}};
}
// A call takes the callee operand followed by its arguments.
inline bc::Rvalue call(bc::Operand f, std::vector<bc::Operand> args) {
  return {bc::Rvalue::Call{std::move(f), std::move(args)}};
}
inline bc::Rvalue alloc(bc::AllocKind kind, bc::AllocLoc loc, std::vector<bc::Operand> ops) {
  return {bc::Rvalue::Alloc{kind, loc, {bc::AllocArgs::Lit{std::move(ops)}}}};
}
// Builds a heap array Alloc from a value operand and a length operand, unlike alloc, which lists
// each element.
inline bc::Rvalue copy(bc::Operand value, bc::Operand len) {
  return {bc::Rvalue::Alloc{bc::AllocKind::Array,
                            bc::AllocLoc::Heap,
                            {bc::AllocArgs::Copy{std::move(value), std::move(len)}}}};
}

// One function: its parameters (after the environment), its locals and its
// blocks, each ended by a terminator.
class FunctionBuilder {
public:
  // Local 0 is the unit-typed env. The parameters follow, so num_params_ counts env. The return
  // slot comes next. For example, params {int, float} give env=0, int=1, float=2, return=3 and
  // num_params_=3. Block 0 is opened here so that statements and terminators default to it.
  FunctionBuilder(std::string name, std::vector<Type> params, Type ret)
      : name_(Symbol::new_(name)), ret_(ret) {
    locals_.push_back({Type::unit(), Symbol::new_("env")});
    for (Type p : params)
      locals_.push_back({p, std::nullopt});
    num_params_ = locals_.size();
    locals_.push_back({ret, std::nullopt});
    block();
  }

  // Appends an unnamed local and returns its place, with no projections.
  bc::Place local(Type ty) {
    locals_.push_back({ty, std::nullopt});
    return param(static_cast<bc::LocalIdx>(locals_.size() - 1));
  }
  // i must index an existing local; the place takes that local's type.
  bc::Place param(bc::LocalIdx i) { return bc::Place::new_(i, {}, locals_[i].ty); }

  // A new block; its index.
  bc::BasicBlockIdx block() {
    statements_.emplace_back();
    terminators_.emplace_back();
    return static_cast<bc::BasicBlockIdx>(statements_.size() - 1);
  }
  FunctionBuilder& assign(bc::Place place, bc::Rvalue rvalue, bc::BasicBlockIdx b = 0) {
    statements_[b].push_back({place, std::move(rvalue), {}});
    return *this;
  }
  // ret, jump and branch overwrite block b's terminator; a later call wins.
  FunctionBuilder& ret(bc::Operand value, bc::BasicBlockIdx b = 0) {
    terminators_[b] = bc::Terminator{bc::Terminator::Return{std::move(value)}, {}};
    return *this;
  }
  FunctionBuilder& jump(bc::BasicBlockIdx target, bc::BasicBlockIdx b = 0) {
    terminators_[b] = bc::Terminator{bc::Terminator::Jump{target}, {}};
    return *this;
  }
  FunctionBuilder& branch(bc::Operand cond, bc::BasicBlockIdx t, bc::BasicBlockIdx f,
                          bc::BasicBlockIdx b = 0) {
    terminators_[b] = bc::Terminator{bc::Terminator::CondJump{std::move(cond), t, f}, {}};
    return *this;
  }

  // Every block must have been given a terminator, since each is dereferenced here. Statements are
  // moved out, so call finish once.
  bc::Function finish() {
    bc::Cfg cfg;
    for (std::size_t b = 0; b < statements_.size(); ++b)
      cfg.add_node(bc::BasicBlock{std::move(statements_[b]), std::move(*terminators_[b])});
    // Edges go to a Jump's target and to both arms of a CondJump; a Return adds none.
    for (bc::BasicBlockIdx b = 0; b < cfg.node_count(); ++b) {
      const auto& kind = cfg[b].terminator.kind;
      if (const auto* j = std::get_if<bc::Terminator::Jump>(&kind)) cfg.add_edge(b, j->target);
      if (const auto* c = std::get_if<bc::Terminator::CondJump>(&kind)) {
        cfg.add_edge(b, c->true_);
        cfg.add_edge(b, c->false_);
      }
    }
    bc::Function f;
    f.name = name_;
    f.num_params = num_params_;
    f.locals = std::make_shared<bc::LocalDomain>(locals_);
    f.ret_ty = ret_;
    f.body = bc::Body::new_(std::move(cfg));
    return f;
  }

private:
  Symbol name_;
  Type ret_;
  std::size_t num_params_ = 0;
  std::vector<bc::Local> locals_;
  std::vector<std::vector<bc::Statement>> statements_;
  // Empty until ret, jump or branch sets the block's terminator.
  std::vector<std::optional<bc::Terminator>> terminators_;
};

} // namespace orvel::rt::testing
