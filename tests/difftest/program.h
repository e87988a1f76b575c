// The tree of a generated program: built by the generator, written out as
// Orvel text by the printer and run by the model evaluator. Every node
// carries its type; arrays carry their length in the type, so that the
// generator can index them in range.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace difftest {

struct Type;
using TypeP = std::shared_ptr<const Type>;

struct Type {
  enum Kind { Int, Float, Bool, Str, Tuple, Array, Struct, Iface, Func } kind;
  // Tuple: the elements (none for unit); Array: the element; Func: the
  // parameters, then the result.
  std::vector<TypeP> elems;
  int len = 0; // Array: the number of elements
  int id = 0;  // Struct, Iface: the definition's number
};

TypeP scalar(Type::Kind kind);
TypeP unit();
TypeP tuple_of(std::vector<TypeP> elems);
TypeP array_of(TypeP elem, int len);
TypeP named(Type::Kind kind, int id);
TypeP func_of(std::vector<TypeP> params, TypeP result);
bool same(const Type& a, const Type& b);
bool is_unit(const Type& t);
// The Orvel text of a type ("[(int, float)]", "@I0", "fn(int) -> bool").
std::string type_text(const Type& t);

enum class Op {
  Add,
  Sub,
  Mul,
  Div,
  Rem,
  Exp,
  Eq,
  Neq,
  Lt,
  Gt,
  Le,
  Ge,
  And,
  Or,
  Shl,
  Shr,
  BitAnd,
  BitOr,
  Concat
};
const char* op_text(Op op);

struct Node;
using NodeP = std::shared_ptr<Node>;

struct Param {
  std::string name;
  TypeP type;
};

struct Node {
  enum Kind {
    IntLit,    // i
    FloatLit,  // f
    BoolLit,   // b
    StrLit,    // s
    Var,       // name: a local, a parameter or a function
    Bin,       // op, kids: left, right
    ToFloat,   // kids: an int
    ToIface,   // id: the interface, kids: a struct
    Call,      // kids: callee, arguments
    Method,    // id: the interface, slot, kids: receiver, arguments
    New,       // id: the struct, kids: fields
    TupleLit,  // kids: elements
    Project,   // slot: field, kids: tuple or struct
    ArrayLit,  // kids: elements
    ArrayCopy, // kids: value, count
    Index,     // kids: array, index
    Let,       // name, typed (annotation written), kids: value, body
    Seq,       // kids: first, rest
    If,        // kids: condition, then, optional else
    While,     // kids: condition, body
    Loop,      // kids: body
    Break,
    Return, // kids: value
    Assign, // kids: destination, source
    Lambda, // params, kids: body; type: the function type
  } kind;
  TypeP type;
  std::int32_t i = 0;
  float f = 0;
  bool b = false;
  std::string s;
  std::string name;
  Op op = Op::Add;
  int id = 0;
  int slot = 0;
  bool typed = false;
  std::vector<Param> params;
  std::vector<NodeP> kids;
};

struct MethodSig {
  std::string name;
  std::vector<TypeP> params; // after Self
  TypeP result;
};

struct Function {
  std::string name;
  std::vector<Param> params; // an impl method's first is Self
  TypeP result;
  NodeP body;
};

struct Impl {
  int iface = 0;
  int strct = 0;
  std::vector<Function> methods; // in the interface's order
};

// Items are written in this order: structs, interfaces, then `items`.
struct Program {
  std::vector<std::vector<TypeP>> structs;
  std::vector<std::vector<MethodSig>> ifaces;
  struct Item {
    bool is_impl = false;
    Function func;
    Impl impl;
  };
  std::vector<Item> items; // the last is main
};

} // namespace difftest
