// The type context: the inference state and the program's global tables of
// variables, struct fields, interface signatures and impl method lists. It
// outlives type checking: lowering, the analyses and the runtime read it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/span.h"
#include "ast/type.h"
#include "ast/types.h"
#include "diag/report.h"
#include "tir/infcx.h"
#include "tir/types.h"
#include "utils/symbol.h"

namespace orvel::tir {

// One binding of a name.
struct VarInfo {
  Type ty;
  Symbol name;         // the unique name
  bool global = false; // a standard-library entry or a program function
};

// (interface name, struct name)
struct ImplKey {
  Symbol interface;
  Symbol type;
  friend bool operator==(ImplKey, ImplKey) = default;
};

struct ImplKeyHash {
  std::size_t operator()(ImplKey key) const noexcept {
    std::size_t h = std::hash<Symbol>{}(key.interface);
    return h ^ (std::hash<Symbol>{}(key.type) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct Globals {
  // Name to its bindings in scope, innermost last. After checking only the
  // globals remain.
  std::unordered_map<Symbol, std::vector<VarInfo>> vars;
  // The unique names of the bindings in scope, all distinct.
  std::unordered_set<Symbol> unique_names;
  // Struct name to its field types in declaration order.
  std::unordered_map<Symbol, std::vector<Type>> structs;
  // Interface name to its signatures; a method's position is its slot.
  std::unordered_map<Symbol, std::vector<ast::MethodSig>> interfaces;
  // (interface, struct) to the impl's method function names, in impl order.
  std::unordered_map<ImplKey, std::vector<Symbol>, ImplKeyHash> impls;
  // (interface, struct) to the same names in the interface's slot order.
  std::unordered_map<ImplKey, std::vector<Symbol>, ImplKeyHash> method_tables;
  // Every function name of the program: the standard library's, the
  // program's own and the generated ones (impl methods, lifted lambdas).
  std::unordered_set<Symbol> function_names;

  // The impl's function names in slot order; the impl must exist.
  const std::vector<Symbol>& method_table(Symbol interface, Symbol strukt) const;
  // `base`, or `base` with a numbered suffix when a function already has
  // that name; the name returned is taken.
  Symbol fresh_function_name(const std::string& base);
};

struct Tcx {
  Infcx infcx;
  Globals globals;
  std::size_t next_hole = 0;

  // Checker state for the function or lambda body being checked, innermost
  // last: its declared return type and how many loops enclose the current
  // expression within it.
  struct Body {
    Type ret_ty;
    std::size_t loops = 0;
    // The local bindings it references, by name and unique name, in first
    // reference order; a lambda's include those its inner lambdas capture.
    std::vector<std::pair<Symbol, Symbol>> referenced = {};
    std::unordered_set<Symbol> referenced_unique = {};

    void reference(Symbol name, Symbol unique) {
      if (referenced_unique.insert(unique).second) referenced.emplace_back(name, unique);
    }
  };
  std::vector<Body> bodies;
  // Every struct and interface name that the program declares, for checking
  // the types written in annotations.
  std::unordered_set<Symbol> declared_structs;
  std::unordered_set<Symbol> declared_interfaces;
  // The interfaces checked so far, in declaration order.
  std::vector<Symbol> interface_order;
  // The struct fields whose written types hold holes, solved with the rest.
  struct FieldWithHoles {
    Symbol strukt;
    std::size_t index;
    Span span;
  };
  std::vector<FieldWithHoles> fields_with_holes;
  // The struct that `Self` stands for while an impl method is checked.
  std::optional<Type> self_ty;
  // The unique names given to the current top-level function's locals so
  // far: bindings that are never in scope together still get distinct names.
  std::unordered_set<Symbol> local_names;
  // By a local's depth name: the numbered suffix its next search starts at.
  std::unordered_map<std::string, std::size_t> local_suffixes;

  // A context whose variables hold the standard library.
  static Tcx new_(std::size_t first_hole);

  // Runs once per context: checks the items in order, then solves.
  std::expected<Program, diag::Report> check(const ast::Ast& ast);
  std::expected<Function, diag::Report> check_func(const ast::Function& func);
  // Parameters with their written types resolved; each name bound once.
  std::expected<ParamList, diag::Report> check_params(const ParamList& params) const;
  std::expected<Expr, diag::Report> check_expr(const ast::Expr& expr);

  void push_var(Symbol name, Type ty, bool global);
  // Removes the name's top binding; returns its unique name.
  Symbol pop_var(Symbol name);
  Type fresh_hole();
  // A written type must name only declared structs and interfaces.
  std::expected<void, diag::Report> check_annotation(Type ty, Span span) const;
  // A type written outside an interface: checked like an annotation, with
  // `Self` standing for the impl's struct; `Self` elsewhere is an error.
  std::expected<Type, diag::Report> written_type(Type ty, Span span) const;

  void ty_equiv(Type a, Type b, Span span);
  // A numeric constraint.
  void ty_constraint(Type ty, Span span);

  // The field types of a tuple or struct type; null for any other type.
  const std::vector<Type>* fields(Type ty) const;
};

// `ty` with every Self replaced by `self`.
Type replace_self(Type ty, Type self);
bool mentions_self(Type ty);

// Checks the program, desugars it and converts its closures.
std::expected<std::pair<Tcx, Program>, diag::Report> typecheck(const ast::Ast& ast);

} // namespace orvel::tir
