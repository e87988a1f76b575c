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
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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

// An expression under construction and the height of its tree. The node is
// boxed from the start, so that the many unit reductions of the operator
// tiers copy a pointer; a Spanned<X> reduction sets its span.
struct Node {
  Expr* expr;
  std::uint32_t height;
};
// A comma list under construction: the last `count` of the context's pending
// elements, from `start` on, and the height of the highest.
struct NodeList {
  std::uint32_t start;
  std::uint32_t count;
  std::uint32_t height;
};

// A compound type's levels and the first token of its deepest compound part.
struct TypeDepth {
  std::uint32_t depth;
  Location deepest;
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
  // The nesting open before the next token (kMaxNesting): each open bracket,
  // marked when it is a declaration's own (an annotation's, a parameter or
  // field list's, a function body's, an impl's or interface's), and the
  // expressions open that nest without brackets of their own, each from its
  // keyword or operator to its end.
  std::vector<bool> brackets;
  std::size_t declaration_brackets = 0;
  std::size_t open_expressions = 0;
  Terminal previous = Terminal::End, before_previous = Terminal::End;
  bool body_pending = false; // a function's parameters seen, not yet its body
  // The bracket just opened, checked at the next token: an empty pair (a unit
  // `()`, an empty array) opens no level.
  std::optional<Location> unchecked_bracket;
  // Every compound type the parse built.
  std::unordered_map<Type, TypeDepth> type_depths;
  std::vector<std::size_t> line_starts; // built by the first assert
  NameCache names;
  Symbol assert_name = Symbol::new_("assert");
  // The elements of the comma lists under construction, innermost last.
  std::vector<Expr> pending;
  std::optional<ParseError> error;
  Program program;

  // Counts the nesting that `terminal` at `where` opens or closes; fails the
  // parse when it opens a level past the limit.
  bool count_nesting(Terminal terminal, const Location& where);
  // Ends an expression counted from its keyword or operator.
  void close_expression() { --open_expressions; }
  // Fails the parse at `where` when `depth` or `height` is over its limit.
  bool depth_ok(std::size_t depth, const Location& where);
  bool height_ok(std::uint32_t height, const Location& where);
  // Records the depth of `type`, built from recorded types, whose first token
  // is at `where`, and checks it.
  bool type_nesting_ok(Type type, const Location& where);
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

// The height of a node over the given children (Nodes or NodeLists).
template <typename... Children> std::uint32_t above(const Children&... children) {
  return std::max({std::uint32_t{0}, children.height...}) + 1;
}

Node node(auto kind, std::uint32_t height) {
  return Node{new Expr{Span{}, ExprKind{std::move(kind)}}, height};
}

Node leaf(auto kind) { return node(std::move(kind), above()); }

Node binop(Binop op, Node& left, Node& right, std::uint32_t height) {
  return node(expr::BinOp{op, take(left), take(right)}, height);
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
  return NodeList{list.start, list.count + 1, std::max(list.height, elem.height)};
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
Node call(Node& callee, NodeList& args, std::uint32_t height, GrammarContext& ctx) {
  ExprList elems = take_list(args, ctx);
  auto* var = std::get_if<expr::Var>(&callee.expr->value.v);
  if (var && var->name == ctx.assert_name && !elems.empty()) {
    Span first = elems.front().span;
    std::string text(ctx.text.substr(first.start, first.end - first.start));
    auto line = static_cast<std::int32_t>(ctx.line_of(first.start));
    elems.push_back(Expr{first, ExprKind{expr::Const{Const{std::move(text)}}}});
    elems.push_back(Expr{first, ExprKind{expr::Const{Const{line}}}});
  }
  return node(expr::Call{take(callee), std::move(elems)}, height);
}

} // namespace
} // namespace orvel::ast::grammar

// Ends the parse from an action. Bison leaves the rule's own symbols out of
// its cleanup after YYABORT; with the rule's length set to 0 its %destructor
// clauses free them with the rest of the stack.
#define ABORT_FREEING_RULE                                                                        \
  do {                                                                                            \
    yylen = 0;                                                                                    \
    YYABORT;                                                                                      \
  } while (false)
// Declares `name` as the height `value` of a node and checks it before the
// node is built.
#define CHECK_HEIGHT(where, name, value)                                                          \
  std::uint32_t name = value;                                                                     \
  if (!ctx.height_ok(name, where)) ABORT_FREEING_RULE
// Checks the type just built as the rule's value.
#define CHECK_TYPE(where, type)                                                                   \
  if (!ctx.type_nesting_ok(type, where)) ABORT_FREEING_RULE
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

FnType:
  "(" CommaType ")" "->" Type
    { $$ = Type::func(std::move(*take($2)), $5); }
;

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
| "(" CommaType ")"     { $$ = Type::tuple(std::move(*take($2))); CHECK_TYPE(@1, $$); }
| "fn" FnType           { $$ = $2; CHECK_TYPE(@1, $$); }
| "[" Type "]"          { $$ = Type::array($2); CHECK_TYPE(@1, $$); }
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
      CHECK_HEIGHT(@$, n, above($8, $6));
      $$ = node(expr::Let{$2, $4, take($6), take($8)}, n);
    }
| "let" Ident "=" SpannedExpr "in" SpannedExpr
    {
      CHECK_HEIGHT(@$, n, above($6, $4));
      $$ = node(expr::Let{$2, std::nullopt, take($4), take($6)}, n);
    }
| SpannedStmt ";" SpannedExpr
    { CHECK_HEIGHT(@$, n, above($3, $1)); $$ = node(expr::Seq{take($1), take($3)}, n); }
| Stmt { $$ = $1; }
;

SpannedExpr: Expr { $$ = spanned($1, @1); } ;

Stmt:
  "\\" "(" Params ")" "->" Type "." SpannedStmt
    {
      ctx.close_expression();
      CHECK_HEIGHT(@$, n, above($8));
      $$ = node(expr::Lambda{std::move(*take($3)), $6, take($8)}, n);
    }
| SpannedLogicExpr ":=" SpannedStmt
    {
      ctx.close_expression();
      CHECK_HEIGHT(@$, n, above($1, $3));
      $$ = node(expr::Assign{take($1), take($3)}, n);
    }
| "if" SpannedExpr SpannedBlock "else" SpannedBlock
    {
      ctx.close_expression();
      CHECK_HEIGHT(@$, n, above($2, $3, $5));
      $$ = node(expr::If{take($2), take($3), take($5)}, n);
    }
| "if" SpannedExpr SpannedBlock
    {
      ctx.close_expression();
      CHECK_HEIGHT(@$, n, above($2, $3));
      $$ = node(expr::If{take($2), take($3), nullptr}, n);
    }
| "loop" SpannedBlock
    {
      ctx.close_expression();
      CHECK_HEIGHT(@$, n, above($2));
      $$ = node(expr::Loop{take($2)}, n);
    }
| "while" SpannedExpr SpannedBlock
    {
      ctx.close_expression();
      CHECK_HEIGHT(@$, n, above($2, $3));
      $$ = node(expr::While{take($2), take($3)}, n);
    }
| "return" SpannedStmt
    {
      ctx.close_expression();
      CHECK_HEIGHT(@$, n, above($2));
      $$ = node(expr::Return{take($2)}, n);
    }
| "break" { $$ = leaf(expr::Break{}); }
| LogicExpr { $$ = $1; }
;

SpannedStmt: Stmt { $$ = spanned($1, @1); } ;

// ---- Operator tiers, casts and postfix forms ----

LogicExpr:
  SpannedLogicExpr LogicOp SpannedCmpExpr {
      CHECK_HEIGHT(@$, n, above($1, $3));
      $$ = binop($2, $1, $3, n);
    }
| CmpExpr { $$ = $1; }
;

SpannedLogicExpr: LogicExpr { $$ = spanned($1, @1); } ;

CmpExpr:
  SpannedCmpExpr CmpOp SpannedBitExpr {
      CHECK_HEIGHT(@$, n, above($1, $3));
      $$ = binop($2, $1, $3, n);
    }
| BitExpr { $$ = $1; }
;

SpannedCmpExpr: CmpExpr { $$ = spanned($1, @1); } ;

BitExpr:
  SpannedBitExpr BitOp SpannedAddExpr {
      CHECK_HEIGHT(@$, n, above($1, $3));
      $$ = binop($2, $1, $3, n);
    }
| AddExpr { $$ = $1; }
;

SpannedBitExpr: BitExpr { $$ = spanned($1, @1); } ;

AddExpr:
  SpannedAddExpr AddOp SpannedMulExpr {
      CHECK_HEIGHT(@$, n, above($1, $3));
      $$ = binop($2, $1, $3, n);
    }
| MulExpr { $$ = $1; }
;

SpannedAddExpr: AddExpr { $$ = spanned($1, @1); } ;

MulExpr:
  SpannedMulExpr MulOp SpannedCastExpr {
      CHECK_HEIGHT(@$, n, above($1, $3));
      $$ = binop($2, $1, $3, n);
    }
| CastExpr { $$ = $1; }
;

SpannedMulExpr: MulExpr { $$ = spanned($1, @1); } ;

CastExpr:
  SpannedPostfixExpr "as" Type
    { CHECK_HEIGHT(@$, n, above($1)); $$ = node(expr::Cast{take($1), $3}, n); }
| PostfixExpr { $$ = $1; }
;

SpannedCastExpr: CastExpr { $$ = spanned($1, @1); } ;

PostfixExpr:
  SpannedAtom "(" CommaExpr ")"
    { CHECK_HEIGHT(@$, n, above($1, $3)); $$ = call($1, $3, n, ctx); }
| SpannedPostfixExpr "[" SpannedExpr "]"
    { CHECK_HEIGHT(@$, n, above($1, $3)); $$ = node(expr::ArrayIndex{take($1), take($3)}, n); }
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
      CHECK_HEIGHT(@$, n, above($1));
      $$ = node(expr::Project{take($1), static_cast<std::size_t>($3)}, n);
    }
| SpannedAtom "." Ident "(" CommaExpr ")"
    {
      CHECK_HEIGHT(@$, n, above($1, $5));
      $$ = node(expr::MethodCall{take($1), $3, take_list($5, ctx)}, n);
    }
| "new" Ident "(" CommaExpr ")"
    { CHECK_HEIGHT(@$, n, above($4)); $$ = node(expr::New{$2, take_list($4, ctx)}, n); }
| "(" ")" { $$ = leaf(expr::Tuple{}); }
| "(" SpannedExpr "," CommaExpr ")"
    {
      CHECK_HEIGHT(@$, n, above($2, $4));
      ExprList elems = take_list($4, ctx);
      elems.insert(elems.begin(), std::move(*take($2)));
      $$ = node(expr::Tuple{std::move(elems)}, n);
    }
| "[" CommaExpr "]"
    { CHECK_HEIGHT(@$, n, above($2)); $$ = node(expr::ArrayLit{take_list($2, ctx)}, n); }
| "[|" SpannedStmt ";" SpannedStmt "|]"
    {
      CHECK_HEIGHT(@$, n, above($2, $4));
      $$ = node(expr::ArrayCopy{take($2), take($4)}, n);
    }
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
