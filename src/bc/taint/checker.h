// The taint check: analyses the program from `main`, then reports a call that
// may enter a taint sink of the standard library ("println"), directly or
// through a function value, whose argument or function value may hold secret
// data or which runs under a condition that may depend on it (the last such
// call in visiting order).
#pragma once

#include <expected>
#include <string>

#include "ast/span.h"
#include "bc/types.h"
#include "diag/report.h"
#include "tir/tcx.h"

namespace orvel::bc::taint {

struct TaintError {
  Span span; // of the statement calling the sink

  std::string message() const { return "insecure flow detected"; }
  std::string debug() const { return "TaintError { span: " + span.debug() + " }"; }
  // The message with one label "flowing to here" over the span.
  diag::Report report() const;
};

std::expected<void, TaintError> analyze(const tir::Tcx& tcx, const Program& program);

} // namespace orvel::bc::taint
