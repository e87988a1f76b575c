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
%define api.value.type variant
%define api.token.constructor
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
// tiers move a pointer; a Spanned<X> reduction sets its span.
struct Node {
  ExprPtr expr;
  std::uint32_t depth = 1;
};
struct NodeList {
  ExprList elems;
  std::uint32_t depth = 0;
};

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
// Pulls the next token from the context's lexer (the parse entry defines it).
ProgramParser::symbol_type yylex(GrammarContext& ctx);
} // namespace orvel::ast::grammar
}

%code {
#include "ast/literals.h"

namespace orvel::ast::grammar {
namespace {

Span span(const Location& loc) {
  return Span{static_cast<std::uint32_t>(loc.begin), static_cast<std::uint32_t>(loc.end)};
}

Node spanned(Node node, const Location& loc) {
  node.expr->span = span(loc);
  return node;
}

template <typename... Children> Node node(auto kind, const Children&... children) {
  std::uint32_t depth = 0;
  ((depth = std::max(depth, children.depth)), ...);
  return Node{std::make_unique<Expr>(Expr{Span{}, ExprKind{std::move(kind)}}), depth + 1};
}

Node leaf(auto kind) { return node(std::move(kind)); }

Node binop(Binop op, Node left, Node right) {
  return node(expr::BinOp{op, std::move(left.expr), std::move(right.expr)}, left, right);
}

NodeList append(NodeList list, Node elem) {
  list.depth = std::max(list.depth, elem.depth);
  list.elems.push_back(std::move(*elem.expr));
  return list;
}

NodeList single(Node elem) { return append(NodeList{}, std::move(elem)); }

template <typename T> std::vector<T> single(T elem) {
  std::vector<T> list;
  list.push_back(std::move(elem));
  return list;
}

template <typename T> std::vector<T> append(std::vector<T> list, T elem) {
  list.push_back(std::move(elem));
  return list;
}

// Boxed, like Item, to keep the parser's stack entries small.
std::unique_ptr<Function> function(std::vector<Annotation> annots, Spanned<Symbol> name,
                                   std::vector<Spanned<Param>> params,
                                   std::optional<Spanned<Type>> ret_ty, Node body) {
  return std::make_unique<Function>(
      Function{std::move(annots), name, std::move(params), ret_ty, std::move(*body.expr)});
}

// `assert(a, ...)` also receives the source text of `a` and the line on which
// `a` starts.
Node call(Node callee, NodeList args, GrammarContext& ctx) {
  auto* var = std::get_if<expr::Var>(&callee.expr->value.v);
  if (var && var->name == ctx.assert_name && !args.elems.empty()) {
    Span first = args.elems.front().span;
    std::string text(ctx.text.substr(first.start, first.end - first.start));
    auto line = static_cast<std::int32_t>(ctx.line_of(first.start));
    args.elems.push_back(Expr{first, ExprKind{expr::Const{Const{std::move(text)}}}});
    args.elems.push_back(Expr{first, ExprKind{expr::Const{Const{line}}}});
  }
  return node(expr::Call{std::move(callee.expr), std::move(args.elems)}, callee, args);
}

} // namespace
} // namespace orvel::ast::grammar

#define CHECK_NESTING(node, where)                                                                \
  if (!ctx.nesting_ok((node).depth, where)) YYABORT
}

%initial-action {
  ctx.stack_size = [this] { return yystack_.size(); };
}

// Terminals in terminal order (the token table's rows without the skipped ones).
%token <std::string_view> STRING INT FLOAT IDENT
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

%type <std::vector<Item>> Items
%type <std::unique_ptr<Item>> Item
%type <std::unique_ptr<Function>> Function
%type <std::vector<Function>> Functions
%type <std::vector<Annotation>> Annotations
%type <Annotation> Annotation
%type <std::vector<Spanned<Param>>> Params CommaParam LParam
%type <Spanned<Param>> SpannedParam
%type <Param> Param
%type <StructDef> StructDef
%type <std::unique_ptr<Interface>> Interface
%type <std::vector<MethodSig>> MethodSigs
%type <MethodSig> MethodSig
%type <std::unique_ptr<Impl>> Impl
%type <Type> FnType Type
%type <std::vector<Type>> CommaType LType
%type <Spanned<Type>> SpannedType
%type <Symbol> Ident
%type <Spanned<Symbol>> SpannedIdent
%type <Node> Block Expr Stmt LogicExpr CmpExpr BitExpr AddExpr MulExpr CastExpr PostfixExpr Atom
%type <Node> Const
%type <Node> SpannedBlock SpannedExpr SpannedStmt SpannedLogicExpr SpannedCmpExpr SpannedBitExpr
%type <Node> SpannedAddExpr SpannedMulExpr SpannedCastExpr SpannedPostfixExpr SpannedAtom
%type <NodeList> CommaExpr LExpr
%type <Binop> LogicOp CmpOp BitOp AddOp MulOp
%type <bool> Bool
%type <std::int32_t> Int
%type <float> Float
%type <std::string> String

%start Program

%%

// ---- Declarations ----

Program:
  %empty { ctx.program = Program{}; }
| Items  { ctx.program = Program{std::move($1)}; }
;

Items:
  Item       { $$ = single(std::move(*$1)); }
| Items Item { $$ = append(std::move($1), std::move(*$2)); }
;

Item:
  Function  { $$ = std::make_unique<Item>(std::move(*$1)); }
| StructDef { $$ = std::make_unique<Item>(std::move($1)); }
| Interface { $$ = std::make_unique<Item>(std::move(*$1)); }
| Impl      { $$ = std::make_unique<Item>(std::move(*$1)); }
;

Function:
  Annotations "fn" SpannedIdent "(" Params ")" "->" SpannedType SpannedBlock
    { $$ = function(std::move($1), $3, std::move($5), $8, std::move($9)); }
| Annotations "fn" SpannedIdent "(" Params ")" SpannedBlock
    { $$ = function(std::move($1), $3, std::move($5), std::nullopt, std::move($7)); }
| "fn" SpannedIdent "(" Params ")" "->" SpannedType SpannedBlock
    { $$ = function({}, $2, std::move($4), $7, std::move($8)); }
| "fn" SpannedIdent "(" Params ")" SpannedBlock
    { $$ = function({}, $2, std::move($4), std::nullopt, std::move($6)); }
;

Functions:
  Function           { $$ = single(std::move(*$1)); }
| Functions Function { $$ = append(std::move($1), std::move(*$2)); }
;

Annotations:
  Annotation             { $$ = single(std::move($1)); }
| Annotations Annotation { $$ = append(std::move($1), std::move($2)); }
;

Annotation: "#[" Ident "]" { $$ = Annotation{std::string($2.text())}; } ;

Params: CommaParam { $$ = std::move($1); } ;

CommaParam:
  SpannedParam        { $$ = single(std::move($1)); }
| %empty              { $$ = {}; }
| LParam SpannedParam { $$ = append(std::move($1), std::move($2)); }
| LParam              { $$ = std::move($1); }
;

LParam:
  SpannedParam ","        { $$ = single(std::move($1)); }
| LParam SpannedParam "," { $$ = append(std::move($1), std::move($2)); }
;

SpannedParam: Param { $$ = Spanned<Param>{span(@1), $1}; } ;

Param: Ident ":" Type { $$ = Param{$1, $3}; } ;

StructDef: "struct" Ident "(" CommaType ")" ";" { $$ = StructDef{$2, std::move($4)}; } ;

Interface:
  "interface" SpannedIdent "{" "}"
    { $$ = std::make_unique<Interface>(Interface{$2, {}}); }
| "interface" SpannedIdent "{" MethodSigs "}"
    { $$ = std::make_unique<Interface>(Interface{$2, std::move($4)}); }
;

MethodSigs:
  MethodSig            { $$ = single(std::move($1)); }
| MethodSigs MethodSig { $$ = append(std::move($1), std::move($2)); }
;

MethodSig: "fn" SpannedIdent FnType ";" { $$ = MethodSig{$2, $3}; } ;

Impl:
  "impl" SpannedIdent "for" SpannedIdent "{" "}"
    { $$ = std::make_unique<Impl>(Impl{$2, $4, {}}); }
| "impl" SpannedIdent "for" SpannedIdent "{" Functions "}"
    { $$ = std::make_unique<Impl>(Impl{$2, $4, std::move($6)}); }
;

FnType: "(" CommaType ")" "->" Type { $$ = Type::func(std::move($2), $5); } ;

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
| "(" CommaType ")"     { $$ = Type::tuple(std::move($2)); }
| "fn" FnType           { $$ = std::move($2); }
| "[" Type "]"          { $$ = Type::array($2); }
;

CommaType:
  Type       { $$ = single(std::move($1)); }
| %empty     { $$ = {}; }
| LType Type { $$ = append(std::move($1), std::move($2)); }
| LType      { $$ = std::move($1); }
;

LType:
  Type ","       { $$ = single(std::move($1)); }
| LType Type "," { $$ = append(std::move($1), std::move($2)); }
;

SpannedType: Type { $$ = Spanned<Type>{span(@1), $1}; } ;

Ident: IDENT { $$ = ctx.names.intern($1); } ;

SpannedIdent: Ident { $$ = Spanned<Symbol>{span(@1), $1}; } ;

// ---- Blocks, let bindings and statements ----

Block: "{" Expr "}" { $$ = std::move($2); } ;

SpannedBlock: Block { $$ = spanned(std::move($1), @1); } ;

Expr:
  "let" Ident ":" Type "=" SpannedExpr "in" SpannedExpr
    {
      $$ = node(expr::Let{$2, $4, std::move($6.expr), std::move($8.expr)}, $6, $8);
      CHECK_NESTING($$, @$);
    }
| "let" Ident "=" SpannedExpr "in" SpannedExpr
    {
      $$ = node(expr::Let{$2, std::nullopt, std::move($4.expr), std::move($6.expr)}, $4, $6);
      CHECK_NESTING($$, @$);
    }
| SpannedStmt ";" SpannedExpr
    { $$ = node(expr::Seq{std::move($1.expr), std::move($3.expr)}, $1, $3); CHECK_NESTING($$, @$); }
| Stmt { $$ = std::move($1); }
;

SpannedExpr: Expr { $$ = spanned(std::move($1), @1); } ;

Stmt:
  "\\" "(" Params ")" "->" Type "." SpannedStmt
    { $$ = node(expr::Lambda{std::move($3), $6, std::move($8.expr)}, $8); CHECK_NESTING($$, @$); }
| SpannedLogicExpr ":=" SpannedStmt
    {
      $$ = node(expr::Assign{std::move($1.expr), std::move($3.expr)}, $1, $3);
      CHECK_NESTING($$, @$);
    }
| "if" SpannedExpr SpannedBlock "else" SpannedBlock
    {
      $$ = node(expr::If{std::move($2.expr), std::move($3.expr), std::move($5.expr)}, $2, $3, $5);
      CHECK_NESTING($$, @$);
    }
| "if" SpannedExpr SpannedBlock
    {
      $$ = node(expr::If{std::move($2.expr), std::move($3.expr), nullptr}, $2, $3);
      CHECK_NESTING($$, @$);
    }
| "loop" SpannedBlock
    { $$ = node(expr::Loop{std::move($2.expr)}, $2); CHECK_NESTING($$, @$); }
| "while" SpannedExpr SpannedBlock
    {
      $$ = node(expr::While{std::move($2.expr), std::move($3.expr)}, $2, $3);
      CHECK_NESTING($$, @$);
    }
| "return" SpannedStmt
    { $$ = node(expr::Return{std::move($2.expr)}, $2); CHECK_NESTING($$, @$); }
| "break" { $$ = leaf(expr::Break{}); }
| LogicExpr { $$ = std::move($1); }
;

SpannedStmt: Stmt { $$ = spanned(std::move($1), @1); } ;

// ---- Operator tiers, casts and postfix forms ----

LogicExpr:
  SpannedLogicExpr LogicOp SpannedCmpExpr
    {
      $$ = binop($2, std::move($1), std::move($3));
      CHECK_NESTING($$, @$);
    }
| CmpExpr { $$ = std::move($1); }
;

SpannedLogicExpr: LogicExpr { $$ = spanned(std::move($1), @1); } ;

CmpExpr:
  SpannedCmpExpr CmpOp SpannedBitExpr
    {
      $$ = binop($2, std::move($1), std::move($3));
      CHECK_NESTING($$, @$);
    }
| BitExpr { $$ = std::move($1); }
;

SpannedCmpExpr: CmpExpr { $$ = spanned(std::move($1), @1); } ;

BitExpr:
  SpannedBitExpr BitOp SpannedAddExpr
    {
      $$ = binop($2, std::move($1), std::move($3));
      CHECK_NESTING($$, @$);
    }
| AddExpr { $$ = std::move($1); }
;

SpannedBitExpr: BitExpr { $$ = spanned(std::move($1), @1); } ;

AddExpr:
  SpannedAddExpr AddOp SpannedMulExpr
    {
      $$ = binop($2, std::move($1), std::move($3));
      CHECK_NESTING($$, @$);
    }
| MulExpr { $$ = std::move($1); }
;

SpannedAddExpr: AddExpr { $$ = spanned(std::move($1), @1); } ;

MulExpr:
  SpannedMulExpr MulOp SpannedCastExpr
    {
      $$ = binop($2, std::move($1), std::move($3));
      CHECK_NESTING($$, @$);
    }
| CastExpr { $$ = std::move($1); }
;

SpannedMulExpr: MulExpr { $$ = spanned(std::move($1), @1); } ;

CastExpr:
  SpannedPostfixExpr "as" Type
    { $$ = node(expr::Cast{std::move($1.expr), $3}, $1); CHECK_NESTING($$, @$); }
| PostfixExpr { $$ = std::move($1); }
;

SpannedCastExpr: CastExpr { $$ = spanned(std::move($1), @1); } ;

PostfixExpr:
  SpannedAtom "(" CommaExpr ")"
    {
      $$ = call(std::move($1), std::move($3), ctx);
      CHECK_NESTING($$, @$);
    }
| SpannedPostfixExpr "[" SpannedExpr "]"
    {
      $$ = node(expr::ArrayIndex{std::move($1.expr), std::move($3.expr)}, $1, $3);
      CHECK_NESTING($$, @$);
    }
| Atom { $$ = std::move($1); }
;

SpannedPostfixExpr: PostfixExpr { $$ = spanned(std::move($1), @1); } ;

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
| Const { $$ = std::move($1); }
| SpannedAtom "." Int
    {
      // A negative index sign-extends to a value no tuple has.
      $$ = node(expr::Project{std::move($1.expr), static_cast<std::size_t>($3)}, $1);
      CHECK_NESTING($$, @$);
    }
| SpannedAtom "." Ident "(" CommaExpr ")"
    {
      $$ = node(expr::MethodCall{std::move($1.expr), $3, std::move($5.elems)}, $1, $5);
      CHECK_NESTING($$, @$);
    }
| "new" Ident "(" CommaExpr ")"
    { $$ = node(expr::New{$2, std::move($4.elems)}, $4); CHECK_NESTING($$, @$); }
| "(" ")" { $$ = leaf(expr::Tuple{}); }
| "(" SpannedExpr "," CommaExpr ")"
    {
      NodeList elems = single(std::move($2));
      for (Expr& elem : $4.elems) elems.elems.push_back(std::move(elem));
      $$ = node(expr::Tuple{std::move(elems.elems)}, elems, $4);
      CHECK_NESTING($$, @$);
    }
| "[" CommaExpr "]"
    { $$ = node(expr::ArrayLit{std::move($2.elems)}, $2); CHECK_NESTING($$, @$); }
| "[|" SpannedStmt ";" SpannedStmt "|]"
    {
      $$ = node(expr::ArrayCopy{std::move($2.expr), std::move($4.expr)}, $2, $4);
      CHECK_NESTING($$, @$);
    }
| "(" Expr ")" { $$ = std::move($2); }
;

SpannedAtom: Atom { $$ = spanned(std::move($1), @1); } ;

CommaExpr:
  SpannedExpr       { $$ = single(std::move($1)); }
| %empty            { $$ = {}; }
| LExpr SpannedExpr { $$ = append(std::move($1), std::move($2)); }
| LExpr             { $$ = std::move($1); }
;

LExpr:
  SpannedExpr ","       { $$ = single(std::move($1)); }
| LExpr SpannedExpr "," { $$ = append(std::move($1), std::move($2)); }
;

Const:
  Bool   { $$ = leaf(expr::Const{Const{$1}}); }
| Int    { $$ = leaf(expr::Const{Const{$1}}); }
| Float  { $$ = leaf(expr::Const{Const{$1}}); }
| String { $$ = leaf(expr::Const{Const{std::move($1)}}); }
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

String: STRING { $$ = std::string($1.substr(1, $1.size() - 2)); } ;

%%
