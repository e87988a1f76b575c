// The Orvel grammar. Optional parts, lists, Comma<X> and Spanned<X> are
// written out as nonterminals of their own, so that the LALR(1) automaton has
// exactly the states the expected-token lists are defined on. Operator
// precedence is spelled out by the tiers LogicExpr ... Atom.
%require "3.8"
%language "c++"
%skeleton "lalr1.cc"
%header

%define api.namespace {orvel::ast::grammar}
%define api.parser.class {ProgramParser}
%define api.value.type {orvel::ast::grammar::Value}
%define api.token.prefix {TOK_}
%define api.location.type {orvel::ast::grammar::Location}
%define lr.type lalr
%define lr.default-reduction accepting
%define parse.error custom
%locations
%expect 0

%parse-param {GrammarContext& ctx}
%lex-param {GrammarContext& ctx}

%code requires {
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ast/lexer.h"
#include "ast/name_cache.h"
#include "ast/parse.h"
#include "ast/types.h"

namespace orvel::ast::grammar {

// A phrase's byte range [begin, end) in the source text.
struct Location {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// An expression under construction and the depth of its tree. The node is
// boxed from the start, so that the many unit reductions of the operator
// tiers copy a pointer; a Spanned<X> reduction sets its span.
struct Node {
  Expr* expr;
  std::uint32_t depth;
};
// A comma list under construction: the last `count` of the context's pending
// elements, from `start` on.
struct NodeList {
  std::uint32_t start;
  std::uint32_t count;
  std::uint32_t depth;
};

// A semantic value. The parser's stack copies these as plain bytes, so what a
// value owns it holds by a raw pointer: an action takes it over with take(),
// which clears the stack slot, and the %destructor clauses free what a failed
// parse leaves on the stack.
union Value {
  Value() : text() {}

  std::string_view text;
  Node node;
  NodeList list;
  Binop binop;
  bool boolean;
  std::int32_t int32;
  float float32;
  Symbol ident;
  Spanned<Symbol> spanned_ident;
  Type type;
  Spanned<Type> spanned_type;
  Param param;
  Spanned<Param> spanned_param;
  MethodSig method_sig;
  std::vector<Item>* items;
  Item* item;
  Function* function;
  std::vector<Function>* functions;
  std::vector<Annotation>* annots;
  std::vector<Spanned<Param>>* params;
  StructDef* struct_def;
  Interface* interface;
  std::vector<MethodSig>* method_sigs;
  Impl* impl;
  std::vector<Type>* types;
  std::vector<Spanned<Type>>* spanned_types;
};
static_assert(std::is_trivially_copyable_v<Value>);

// What a parse reads and builds besides the parser's own stack.
struct GrammarContext {
  explicit GrammarContext(std::string_view text) : text(text), lexer(text) {}

  std::string_view text;
  Lexer lexer;
  std::size_t last_token_end = 0;
  std::size_t holes = 0;
  // The size of the parser's state stack (bound to the parser at its start).
  std::function<std::size_t()> stack_size;
  std::vector<std::size_t> line_starts; // built by the first assert
  NameCache names;
  Symbol assert_name = Symbol::new_("assert");
  // The elements of the comma lists under construction, innermost last.
  std::vector<Expr> pending;
  std::optional<ParseError> error;
  Program program;

  // Fails the parse with "nesting too deep" at `where` when `depth` is over
  // the limit.
  bool nesting_ok(std::size_t depth, const Location& where);
  // 1 plus the number of line breaks before `offset`.
  std::size_t line_of(std::size_t offset);
};

} // namespace orvel::ast::grammar
}

%code provides {
namespace orvel::ast::grammar {
// Reads the next token from the context's lexer into `value` and `where` and
// returns its kind (the parse entry defines it).
int yylex(Value* value, Location* where, GrammarContext& ctx);
} // namespace orvel::ast::grammar
}

%code {
#include <iterator>
#include <memory>
#include <utility>

#include "ast/literals.h"
#include "utils/panic.h"

namespace orvel::ast::grammar {
namespace {

Span span(const Location& loc) {
  return Span{static_cast<std::uint32_t>(loc.begin), static_cast<std::uint32_t>(loc.end)};
}

// Ownership of a stack slot's value; the slot is left empty.
template <typename T> std::unique_ptr<T> take(T*& slot) {
  return std::unique_ptr<T>(std::exchange(slot, nullptr));
}
ExprPtr take(Node& node) { return ExprPtr(std::exchange(node.expr, nullptr)); }

Node spanned(Node node, const Location& loc) {
  node.expr->span = span(loc);
  return node;
}

// The depth of a node over the given children (Nodes or NodeLists).
template <typename... Children> std::uint32_t depth_over(const Children&... children) {
  std::uint32_t depth = 0;
  ((depth = std::max(depth, children.depth)), ...);
  return depth + 1;
}

template <typename... Children> Node node(auto kind, const Children&... children) {
  return Node{new Expr{Span{}, ExprKind{std::move(kind)}}, depth_over(children...)};
}

Node leaf(auto kind) { return node(std::move(kind)); }

Node binop(Binop op, Node& left, Node& right) {
  return node(expr::BinOp{op, take(left), take(right)}, left, right);
}

NodeList empty_list(const GrammarContext& ctx) {
  return NodeList{static_cast<std::uint32_t>(ctx.pending.size()), 0, 0};
}

// Lists nest like the phrases they stand in, so the list that grows or ends
// is always the last one begun.
void check_last(const NodeList& list, const GrammarContext& ctx) {
  if (list.start + list.count != ctx.pending.size()) panic("comma lists out of order");
}

NodeList append(NodeList list, Node& elem, GrammarContext& ctx) {
  check_last(list, ctx);
  ExprPtr box = take(elem);
  ctx.pending.push_back(std::move(*box));
  return NodeList{list.start, list.count + 1, std::max(list.depth, elem.depth)};
}

NodeList single(Node& elem, GrammarContext& ctx) { return append(empty_list(ctx), elem, ctx); }

ExprList take_list(const NodeList& list, GrammarContext& ctx) {
  check_last(list, ctx);
  auto first = ctx.pending.begin() + list.start;
  ExprList elems(std::make_move_iterator(first), std::make_move_iterator(ctx.pending.end()));
  ctx.pending.erase(first, ctx.pending.end());
  return elems;
}

template <typename T> std::vector<T>* single(T elem) {
  auto list = std::make_unique<std::vector<T>>();
  list->push_back(std::move(elem));
  return list.release();
}

template <typename T> std::vector<T>* append(std::vector<T>* list, T elem) {
  list->push_back(std::move(elem));
  return list;
}

Function* function(std::vector<Annotation> annots, Spanned<Symbol> name,
                   std::vector<Spanned<Param>> params, std::optional<Spanned<Type>> ret_ty,
                   Node& body) {
  return new Function{std::move(annots), name, std::move(params), ret_ty, std::move(*take(body))};
}

StructDef* struct_def(Spanned<Symbol> name, const std::vector<Spanned<Type>>& fields) {
  auto def = std::make_unique<StructDef>(StructDef{name.value, {}, name.span, {}});
  for (const Spanned<Type>& field : fields) {
    def->fields.push_back(field.value);
    def->field_spans.push_back(field.span);
  }
  return def.release();
}

// `assert(a, ...)` also receives the source text of `a` and the line on which
// `a` starts.
Node call(Node& callee, NodeList& args, GrammarContext& ctx) {
  ExprList elems = take_list(args, ctx);
  auto* var = std::get_if<expr::Var>(&callee.expr->value.v);
  if (var && var->name == ctx.assert_name && !elems.empty()) {
    Span first = elems.front().span;
    std::string text(ctx.text.substr(first.start, first.end - first.start));
    auto line = static_cast<std::int32_t>(ctx.line_of(first.start));
    elems.push_back(Expr{first, ExprKind{expr::Const{Const{std::move(text)}}}});
    elems.push_back(Expr{first, ExprKind{expr::Const{Const{line}}}});
  }
  return node(expr::Call{take(callee), std::move(elems)}, callee, args);
}

} // namespace
} // namespace orvel::ast::grammar

// Checked before the node is built, so that an abort leaves nothing unowned.
#define CHECK_NESTING(where, ...)                                                                 \
  if (!ctx.nesting_ok(depth_over(__VA_ARGS__), where)) YYABORT
}

%initial-action {
  ctx.stack_size = [this] { return yystack_.size(); };
}

// Terminals in terminal order (the token table's rows without the skipped ones).
%token <text> STRING INT FLOAT IDENT
%token BANG_EQ "!=" HASH_LBRACKET "#[" PERCENT "%" AMP "&" AMP_AMP "&&"
%token LPAREN "(" RPAREN ")" STAR "*" STAR_STAR "**" PLUS "+" COMMA "," MINUS "-"
%token ARROW "->" DOT "." SLASH "/" COLON ":" COLON_EQ ":=" SEMI ";" LT "<" LT_LT "<<"
%token LT_EQ "<=" EQ "=" EQ_EQ "==" GT ">" GT_EQ ">=" GT_GT ">>" AT "@" SELF "Self"
%token LBRACKET "[" LBRACKET_BAR "[|" BACKSLASH "\\" RBRACKET "]" CARET "^"
%token UNDERSCORE "_" AS "as" BOOL "bool" BREAK "break" ELSE "else" FALSE "false"
%token FLOAT_KW "float" FN "fn" FOR "for" IF "if" IMPL "impl" IN "in" INT_KW "int"
%token INTERFACE "interface" LET "let" LOOP "loop" NEW "new" RETURN "return"
%token STRING_KW "string" STRUCT "struct" TRUE "true" WHILE "while" LBRACE "{" BAR "|"
%token BAR_RBRACKET "|]" BAR_BAR "||" RBRACE "}"

%type <items> Items
%type <item> Item
%type <function> Function
%type <functions> Functions
%type <annots> Annotations
%type <ident> Annotation
%type <params> Params CommaParam LParam
%type <spanned_param> SpannedParam
%type <param> Param
%type <struct_def> StructDef
%type <interface> Interface
%type <method_sigs> MethodSigs
%type <method_sig> MethodSig
%type <impl> Impl
%type <type> FnType Type
%type <types> CommaType LType
%type <spanned_types> Fields LField
%type <spanned_type> SpannedType
%type <ident> Ident
%type <spanned_ident> SpannedIdent
%type <node> Block Expr Stmt LogicExpr CmpExpr BitExpr AddExpr MulExpr CastExpr PostfixExpr Atom
%type <node> Const
%type <node> SpannedBlock SpannedExpr SpannedStmt SpannedLogicExpr SpannedCmpExpr SpannedBitExpr
%type <node> SpannedAddExpr SpannedMulExpr SpannedCastExpr SpannedPostfixExpr SpannedAtom
%type <list> CommaExpr LExpr
%type <binop> LogicOp CmpOp BitOp AddOp MulOp
%type <boolean> Bool
%type <int32> Int
%type <float32> Float
%type <text> String

%destructor { delete $$.expr; } <node>
%destructor { delete $$; } <items> <item> <function> <functions> <annots> <params>
%destructor { delete $$; } <struct_def> <interface> <method_sigs> <impl> <types>
%destructor { delete $$; } <spanned_types>

%start Program

%%

// ---- Declarations ----

Program:
  %empty { ctx.program = Program{}; }
| Items  { ctx.program = Program{std::move(*take($1))}; }
;

Items:
  Item       { $$ = single(std::move(*take($1))); }
| Items Item { $$ = append($1, std::move(*take($2))); }
;

Item:
  Function  { $$ = new Item(std::move(*take($1))); }
| StructDef { $$ = new Item(std::move(*take($1))); }
| Interface { $$ = new Item(std::move(*take($1))); }
| Impl      { $$ = new Item(std::move(*take($1))); }
;

Function:
  Annotations "fn" SpannedIdent "(" Params ")" "->" SpannedType SpannedBlock
    { $$ = function(std::move(*take($1)), $3, std::move(*take($5)), $8, $9); }
| Annotations "fn" SpannedIdent "(" Params ")" SpannedBlock
    { $$ = function(std::move(*take($1)), $3, std::move(*take($5)), std::nullopt, $7); }
| "fn" SpannedIdent "(" Params ")" "->" SpannedType SpannedBlock
    { $$ = function({}, $2, std::move(*take($4)), $7, $8); }
| "fn" SpannedIdent "(" Params ")" SpannedBlock
    { $$ = function({}, $2, std::move(*take($4)), std::nullopt, $6); }
;

Functions:
  Function           { $$ = single(std::move(*take($1))); }
| Functions Function { $$ = append($1, std::move(*take($2))); }
;

Annotations:
  Annotation             { $$ = single(Annotation{std::string($1.text())}); }
| Annotations Annotation { $$ = append($1, Annotation{std::string($2.text())}); }
;

Annotation: "#[" Ident "]" { $$ = $2; } ;

Params: CommaParam { $$ = $1; } ;

CommaParam:
  SpannedParam        { $$ = single($1); }
| %empty              { $$ = new std::vector<Spanned<Param>>(); }
| LParam SpannedParam { $$ = append($1, $2); }
| LParam              { $$ = $1; }
;

LParam:
  SpannedParam ","        { $$ = single($1); }
| LParam SpannedParam "," { $$ = append($1, $2); }
;

SpannedParam: Param { $$ = Spanned<Param>{span(@1), $1}; } ;

Param: Ident ":" Type { $$ = Param{$1, $3}; } ;

StructDef:
  "struct" SpannedIdent "(" Fields ")" ";" { $$ = struct_def($2, *take($4)); }
;

Fields:
  SpannedType        { $$ = single($1); }
| %empty             { $$ = new std::vector<Spanned<Type>>(); }
| LField SpannedType { $$ = append($1, $2); }
| LField             { $$ = $1; }
;

LField:
  SpannedType ","        { $$ = single($1); }
| LField SpannedType "," { $$ = append($1, $2); }
;

Interface:
  "interface" SpannedIdent "{" "}" { $$ = new Interface{$2, {}}; }
| "interface" SpannedIdent "{" MethodSigs "}"
    { $$ = new Interface{$2, std::move(*take($4))}; }
;

MethodSigs:
  MethodSig            { $$ = single($1); }
| MethodSigs MethodSig { $$ = append($1, $2); }
;

MethodSig: "fn" SpannedIdent FnType ";" { $$ = MethodSig{$2, $3}; } ;

Impl:
  "impl" SpannedIdent "for" SpannedIdent "{" "}" { $$ = new Impl{$2, $4, {}}; }
| "impl" SpannedIdent "for" SpannedIdent "{" Functions "}"
    { $$ = new Impl{$2, $4, std::move(*take($6))}; }
;

FnType: "(" CommaType ")" "->" Type { $$ = Type::func(std::move(*take($2)), $5); } ;

// ---- Types ----

Type:
  "int"                 { $$ = Type::int_(); }
| "float"               { $$ = Type::float_(); }
| "bool"                { $$ = Type::bool_(); }
| "string"              { $$ = Type::string(); }
| "Self"                { $$ = Type::self_(); }
| "_"                   { $$ = Type::hole(ctx.holes++); }
| Ident                 { $$ = Type::struct_($1); }
| "@" Ident             { $$ = Type::interface($2); }
| "(" CommaType ")"     { $$ = Type::tuple(std::move(*take($2))); }
| "fn" FnType           { $$ = $2; }
| "[" Type "]"          { $$ = Type::array($2); }
;

CommaType:
  Type       { $$ = single($1); }
| %empty     { $$ = new std::vector<Type>(); }
| LType Type { $$ = append($1, $2); }
| LType      { $$ = $1; }
;

LType:
  Type ","       { $$ = single($1); }
| LType Type "," { $$ = append($1, $2); }
;

SpannedType: Type { $$ = Spanned<Type>{span(@1), $1}; } ;

Ident: IDENT { $$ = ctx.names.intern($1); } ;

SpannedIdent: Ident { $$ = Spanned<Symbol>{span(@1), $1}; } ;

// ---- Blocks, let bindings and statements ----

Block: "{" Expr "}" { $$ = $2; } ;

SpannedBlock: Block { $$ = spanned($1, @1); } ;

Expr:
  "let" Ident ":" Type "=" SpannedExpr "in" SpannedExpr
    {
      CHECK_NESTING(@$, $6, $8);
      $$ = node(expr::Let{$2, $4, take($6), take($8)}, $6, $8);
    }
| "let" Ident "=" SpannedExpr "in" SpannedExpr
    {
      CHECK_NESTING(@$, $4, $6);
      $$ = node(expr::Let{$2, std::nullopt, take($4), take($6)}, $4, $6);
    }
| SpannedStmt ";" SpannedExpr
    { CHECK_NESTING(@$, $1, $3); $$ = node(expr::Seq{take($1), take($3)}, $1, $3); }
| Stmt { $$ = $1; }
;

SpannedExpr: Expr { $$ = spanned($1, @1); } ;

Stmt:
  "\\" "(" Params ")" "->" Type "." SpannedStmt
    {
      CHECK_NESTING(@$, $8);
      $$ = node(expr::Lambda{std::move(*take($3)), $6, take($8)}, $8);
    }
| SpannedLogicExpr ":=" SpannedStmt
    { CHECK_NESTING(@$, $1, $3); $$ = node(expr::Assign{take($1), take($3)}, $1, $3); }
| "if" SpannedExpr SpannedBlock "else" SpannedBlock
    {
      CHECK_NESTING(@$, $2, $3, $5);
      $$ = node(expr::If{take($2), take($3), take($5)}, $2, $3, $5);
    }
| "if" SpannedExpr SpannedBlock
    {
      CHECK_NESTING(@$, $2, $3);
      $$ = node(expr::If{take($2), take($3), nullptr}, $2, $3);
    }
| "loop" SpannedBlock { CHECK_NESTING(@$, $2); $$ = node(expr::Loop{take($2)}, $2); }
| "while" SpannedExpr SpannedBlock
    { CHECK_NESTING(@$, $2, $3); $$ = node(expr::While{take($2), take($3)}, $2, $3); }
| "return" SpannedStmt { CHECK_NESTING(@$, $2); $$ = node(expr::Return{take($2)}, $2); }
| "break" { $$ = leaf(expr::Break{}); }
| LogicExpr { $$ = $1; }
;

SpannedStmt: Stmt { $$ = spanned($1, @1); } ;

// ---- Operator tiers, casts and postfix forms ----

LogicExpr:
  SpannedLogicExpr LogicOp SpannedCmpExpr { CHECK_NESTING(@$, $1, $3); $$ = binop($2, $1, $3); }
| CmpExpr { $$ = $1; }
;

SpannedLogicExpr: LogicExpr { $$ = spanned($1, @1); } ;

CmpExpr:
  SpannedCmpExpr CmpOp SpannedBitExpr { CHECK_NESTING(@$, $1, $3); $$ = binop($2, $1, $3); }
| BitExpr { $$ = $1; }
;

SpannedCmpExpr: CmpExpr { $$ = spanned($1, @1); } ;

BitExpr:
  SpannedBitExpr BitOp SpannedAddExpr { CHECK_NESTING(@$, $1, $3); $$ = binop($2, $1, $3); }
| AddExpr { $$ = $1; }
;

SpannedBitExpr: BitExpr { $$ = spanned($1, @1); } ;

AddExpr:
  SpannedAddExpr AddOp SpannedMulExpr { CHECK_NESTING(@$, $1, $3); $$ = binop($2, $1, $3); }
| MulExpr { $$ = $1; }
;

SpannedAddExpr: AddExpr { $$ = spanned($1, @1); } ;

MulExpr:
  SpannedMulExpr MulOp SpannedCastExpr { CHECK_NESTING(@$, $1, $3); $$ = binop($2, $1, $3); }
| CastExpr { $$ = $1; }
;

SpannedMulExpr: MulExpr { $$ = spanned($1, @1); } ;

CastExpr:
  SpannedPostfixExpr "as" Type
    { CHECK_NESTING(@$, $1); $$ = node(expr::Cast{take($1), $3}, $1); }
| PostfixExpr { $$ = $1; }
;

SpannedCastExpr: CastExpr { $$ = spanned($1, @1); } ;

PostfixExpr:
  SpannedAtom "(" CommaExpr ")" { CHECK_NESTING(@$, $1, $3); $$ = call($1, $3, ctx); }
| SpannedPostfixExpr "[" SpannedExpr "]"
    { CHECK_NESTING(@$, $1, $3); $$ = node(expr::ArrayIndex{take($1), take($3)}, $1, $3); }
| Atom { $$ = $1; }
;

SpannedPostfixExpr: PostfixExpr { $$ = spanned($1, @1); } ;

LogicOp:
  "&&" { $$ = Binop::And; }
| "||" { $$ = Binop::Or; }
;

CmpOp:
  "==" { $$ = Binop::Eq; }
| "!=" { $$ = Binop::Neq; }
| "<"  { $$ = Binop::Lt; }
| ">"  { $$ = Binop::Gt; }
| "<=" { $$ = Binop::Le; }
| ">=" { $$ = Binop::Ge; }
;

BitOp:
  "<<" { $$ = Binop::Shl; }
| ">>" { $$ = Binop::Shr; }
| "&"  { $$ = Binop::BitAnd; }
| "|"  { $$ = Binop::BitOr; }
| "^"  { $$ = Binop::Concat; }
;

AddOp:
  "+" { $$ = Binop::Add; }
| "-" { $$ = Binop::Sub; }
;

MulOp:
  "*"  { $$ = Binop::Mul; }
| "/"  { $$ = Binop::Div; }
| "%"  { $$ = Binop::Rem; }
| "**" { $$ = Binop::Exp; }
;

// ---- Atoms and constants ----

Atom:
  Ident { $$ = leaf(expr::Var{$1}); }
| Const { $$ = $1; }
| SpannedAtom "." Int
    {
      // A negative index sign-extends to a value no tuple has.
      CHECK_NESTING(@$, $1);
      $$ = node(expr::Project{take($1), static_cast<std::size_t>($3)}, $1);
    }
| SpannedAtom "." Ident "(" CommaExpr ")"
    {
      CHECK_NESTING(@$, $1, $5);
      $$ = node(expr::MethodCall{take($1), $3, take_list($5, ctx)}, $1, $5);
    }
| "new" Ident "(" CommaExpr ")"
    { CHECK_NESTING(@$, $4); $$ = node(expr::New{$2, take_list($4, ctx)}, $4); }
| "(" ")" { $$ = leaf(expr::Tuple{}); }
| "(" SpannedExpr "," CommaExpr ")"
    {
      CHECK_NESTING(@$, $2, $4);
      ExprList elems = take_list($4, ctx);
      elems.insert(elems.begin(), std::move(*take($2)));
      $$ = node(expr::Tuple{std::move(elems)}, $2, $4);
    }
| "[" CommaExpr "]"
    { CHECK_NESTING(@$, $2); $$ = node(expr::ArrayLit{take_list($2, ctx)}, $2); }
| "[|" SpannedStmt ";" SpannedStmt "|]"
    { CHECK_NESTING(@$, $2, $4); $$ = node(expr::ArrayCopy{take($2), take($4)}, $2, $4); }
| "(" Expr ")" { $$ = $2; }
;

SpannedAtom: Atom { $$ = spanned($1, @1); } ;

CommaExpr:
  SpannedExpr       { $$ = single($1, ctx); }
| %empty            { $$ = empty_list(ctx); }
| LExpr SpannedExpr { $$ = append($1, $2, ctx); }
| LExpr             { $$ = $1; }
;

LExpr:
  SpannedExpr ","       { $$ = single($1, ctx); }
| LExpr SpannedExpr "," { $$ = append($1, $2, ctx); }
;

Const:
  Bool   { $$ = leaf(expr::Const{Const{$1}}); }
| Int    { $$ = leaf(expr::Const{Const{$1}}); }
| Float  { $$ = leaf(expr::Const{Const{$1}}); }
| String { $$ = leaf(expr::Const{Const{std::string($1)}}); }
;

Bool:
  "true"  { $$ = true; }
| "false" { $$ = false; }
;

Int:
  INT
    {
      auto value = parse_int($1);
      if (!value) {
        ctx.error = ParseError{"integer literal out of range", @1.begin, @1.end - @1.begin};
        YYABORT;
      }
      $$ = *value;
    }
;

Float: FLOAT { $$ = parse_float($1); } ;

String: STRING { $$ = $1.substr(1, $1.size() - 2); } ;

%%
