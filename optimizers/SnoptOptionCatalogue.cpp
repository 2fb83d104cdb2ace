/*
 * Builds the table that buildSnoptOptionKinds returns. A local helper enters groups of option
 * names that share one list of admitted value kinds, and each name gets its own copy of that list.
 * The checks in SolverOptionFiles read the table through admitsOptionValue, where INTEGER also
 * takes a non-negative whole number and REAL a non-negative fractional one; nothing else widens.
 */
#include "optimizers/SnoptOptionCatalogue.hpp"

#include <initializer_list>

namespace {

// Each name gets its own copy of the kinds; a name entered twice keeps the list of the later call.
void add(OptionKindTable& table, std::initializer_list<const char*> names,
         std::initializer_list<OptionValueKind> kinds) {
  for (const char* name : names)
    table[name] = std::vector<OptionValueKind>(kinds);
}

}  // namespace

OptionKindTable buildSnoptOptionKinds() {
  using K = OptionValueKind;
  OptionKindTable table;
  // These options take no value: only empty text, which classifies as NO_VALUE, passes without a
  // warning.
  add(table,
      {"minimize", "maximize", "cold Start", "derivative linesearch", "nonderivative linesearch",
       "feasible point", "warm start"},
      {K::NO_VALUE});
  add(table, {"solution", "system information", "jacobian", "qpsolver", "sticky parameters"},
      {K::STRING});
  add(table,
      {"iterations limit", "major iterations limit", "minor iterations limit", "check frequency",
       "factorization frequency", "hessian frequency", "log frequency", "major print level",
       "minor print level", "print frequency", "proximal point method"},
      {K::NON_NEGATIVE_INTEGER});
  add(table,
      {"major optimality tolerance", "major feasibility tolerance", "minor feasibility tolerance",
       "function precision", "feasibility tolerance", "violation limit"},
      {K::NON_NEGATIVE_REAL});
  // INTEGER already admits every whole number, so these take -1, 0 or 3 alike, while 2.5 draws the
  // warning.
  add(table, {"verify level", "derivative level"}, {K::INTEGER, K::NON_NEGATIVE_INTEGER});
  // These admit any non-negative number: 2 classifies as NON_NEGATIVE_INTEGER and 0.9 as
  // NON_NEGATIVE_REAL, while -0.5 or a word warns.
  add(table, {"linesearch tolerance", "major step limit", "elastic weight"},
      {K::NON_NEGATIVE_INTEGER, K::NON_NEGATIVE_REAL});
  add(table,
      {"backup basis file",
       "crash option",
       "derivative option",
       "hessian dimension",
       "hessian updates",
       "insert file",
       "new superbasics limit",
       "objective Row",
       "partial price",
       "punch file",
       "reduced hessian dimension",
       "save frequency",
       "scale option",
       "solution file",
       "start objective check at column",
       "stop objective check at column",
       "start constraint check at column",
       "stop constraint check at column",
       "summary file",
       "summary frequency",
       "superbasics limit",
       "suppress parameters",
       "total real workspace",
       "total integer workspace",
       "total character workspace",
       "user real workspace",
       "user integer workspace",
       "user character workspace",
       "timing level",
       "time limit"},
      {K::INTEGER});
  // REAL admits only numbers with a fractional part, as classifyOptionValue sees them: 0.5 or
  // -1e-3 passes, while 2 or an empty value draws the warning.
  add(table,
      {"central difference interval",
       "difference interval",
       "crash tolerance",
       "dump file",
       "expand frequency",
       "hessian full memory",
       "hessian limited memory",
       "infinite bound",
       "load file",
       "lu factor tolerance",
       "lu update tolerance",
       "lu partial pivoting",
       "lu rook pivoting",
       "lu complete pivoting",
       "lu density tolerance",
       "lu singularity pivoting",
       "new basis file",
       "old basis file",
       "pivot tolerance",
       "scale tolerance",
       "scale print",
       "unbounded objective value",
       "unbounded step size"},
      {K::REAL});
  // Every kind except NO_VALUE is admitted, so only an empty value draws the warning.
  add(table, {"print file"},
      {K::INTEGER, K::REAL, K::STRING, K::NON_NEGATIVE_INTEGER, K::NON_NEGATIVE_REAL});
  return table;
}
