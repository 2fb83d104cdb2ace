/*
 * Resolves the SNOPT entry points by name when the loader is built and wraps the library's calling
 * convention in C++ calls. Every scalar is passed by address. Workspace lengths are recomputed
 * from the vectors on each call. Fixed-length texts get their lengths appended. The same three
 * workspace vectors go through initialize, setOption and callSnopt. callSnopt then hands a nonzero
 * result code to reportInform, which prints the text from describeSnoptInform.
 */
#include "optimizers/SNOPTLoader.hpp"

#include <map>
#include <stdexcept>

namespace {

// The lengths the library receives for the three workspaces.
struct WorkspaceLengths {
  // lencw counts items, not characters, by integer division: a 40000-character workspace with
  // width 8 gives lencw 5000, and any remainder below one item is dropped.
  WorkspaceLengths(const std::vector<char>& characters, const std::vector<int>& integers,
                   const std::vector<double>& reals, SnoptTextLength itemWidth)
      : lencw(static_cast<int>(characters.size() / itemWidth)),
        leniw(static_cast<int>(integers.size())),
        lenrw(static_cast<int>(reals.size())) {}
  // Plain mutable ints, because the library receives their addresses rather than their values.
  int lencw, leniw, lenrw;
};

}  // namespace

// Each loadFunction fills the member pointer of the same name from the export given, so all nine
// pointers are set once construction returns.
SNOPTLoader::SNOPTLoader() : utils::Loader("snopt", "snopt724") {
  loadFunction(snopt, "snopt");
  loadFunction(sninit, "sninit");
  loadFunction(snspec, "snspec");
  loadFunction(sngetr, "sngetr");
  loadFunction(snsetr, "snsetr");
  loadFunction(snseti, "snseti");
  loadFunction(snset, "snset");
  loadFunction(openFileFunction, "sn_openfile");
  loadFunction(closeFileFunction, "sn_closefile");
}

SNOPTLoader::~SNOPTLoader() {
  unload();
}

void SNOPTLoader::initialize(int printUnit, int summaryUnit, std::vector<char>& characterWorkspace,
                             std::vector<int>& integerWorkspace,
                             std::vector<double>& realWorkspace) {
  // The lengths are rebuilt on every call, so the library always sees the vectors' current sizes;
  // the two units are by-value copies, which gives them addresses to pass.
  WorkspaceLengths lengths(characterWorkspace, integerWorkspace, realWorkspace, characterItemWidth);
  // The final argument is the hidden length of cw, one item of characterItemWidth characters.
  sninit(&printUnit, &summaryUnit, characterWorkspace.data(), &lengths.lencw,
         integerWorkspace.data(), &lengths.leniw, realWorkspace.data(), &lengths.lenrw,
         characterItemWidth);
}

void SNOPTLoader::setOption(std::string line, int printUnit, int summaryUnit,
                            std::vector<char>& characterWorkspace,
                            std::vector<int>& integerWorkspace,
                            std::vector<double>& realWorkspace) {
  if (line.size() > kSnoptOptionLineLength)
    throw std::runtime_error("Length of option string is too large.");
  // A fixed-length text: blank-padded, no terminating zero.
  std::string buffer(kSnoptOptionLineLength, ' ');
  // Overwriting only the first line.size() characters keeps the buffer at 72: a 10-character line
  // becomes those 10 characters followed by 62 blanks.
  buffer.replace(0, line.size(), line);
  WorkspaceLengths lengths(characterWorkspace, integerWorkspace, realWorkspace, characterItemWidth);
  // The library writes its error count here; the value is dropped when the function returns.
  int errors = 0;
  snset(buffer.data(), &printUnit, &summaryUnit, &errors, characterWorkspace.data(), &lengths.lencw,
        integerWorkspace.data(), &lengths.leniw, realWorkspace.data(), &lengths.lenrw,
        kSnoptOptionLineLength, characterItemWidth);
}

void SNOPTLoader::openFile(int unit, std::string name) {
  // The length travels as an explicit argument, so the name needs no terminating zero.
  openFileFunction(&unit, name.data(), static_cast<int>(name.size()));
}

void SNOPTLoader::closeFile(int unit) {
  closeFileFunction(&unit);
}

void SNOPTLoader::reportInform(int inform) {
  // Result code 0 prints nothing.
  if (inform != 0)
    logger->print(0, 2, describeSnoptInform(inform));
}

void callSnopt(SNOPTLoader& loader, int m, int n, int ne, int nnCon, const char* problemName,
               SnoptFuncon funcon, SnoptFunobj funobj, double* jacobianValues, int* rowIndices,
               int* columnStarts, double* lower, double* upper, int* states, double* x,
               double* multipliers, double* reducedCosts, int* inform, int* nInf, double* sInf,
               double* objective, std::vector<char>& characterWorkspace,
               std::vector<int>& integerWorkspace, std::vector<double>& realWorkspace) {
  // Only the four letters go to the library: kStartLength excludes the array's terminating zero.
  static const char kColdStart[] = "Cold";
  constexpr SnoptTextLength kStartLength = 4;
  const SnoptTextLength width = loader.characterItemWidth;
  WorkspaceLengths lengths(characterWorkspace, integerWorkspace, realWorkspace, width);
  // The objective is nonlinear in all n variables, and so are the first
  // nnCon rows; there is no linear objective row and no name list.
  int nName = 1, nnObj = n, nnJac = n, iObj = 0;
  // No constant term is added to the objective.
  double objAdd = 0.0;
  // Minimum workspace sizes and the superbasic count that the library writes back; nothing here
  // reads them afterwards.
  int mincw = 0, miniw = 0, minrw = 0, nS = 0;
  char* cw = characterWorkspace.data();
  int* iw = integerWorkspace.data();
  double* rw = realWorkspace.data();
  // The same three workspaces go in twice, first as the user workspaces cu/iu/ru and then as the
  // solver's cw/iw/rw. There is no name list: names is nullptr with nName 1. The five trailing
  // hidden lengths are 4 for the start text and the item width for problemName, names, cu and cw.
  loader.snopt(kColdStart, &m, &n, &ne, &nName, &nnCon, &nnObj, &nnJac, &iObj, &objAdd, problemName,
               funcon, funobj, jacobianValues, rowIndices, columnStarts, lower, upper, nullptr,
               states, x, multipliers, reducedCosts, inform, &mincw, &miniw, &minrw, &nS, nInf,
               sInf, objective, cw, &lengths.lencw, iw, &lengths.leniw, rw, &lengths.lenrw, cw,
               &lengths.lencw, iw, &lengths.leniw, rw, &lengths.lenrw, kStartLength, width, width,
               width, width);
  // inform is read only after the solver has written it, so it must point to valid storage.
  loader.reportInform(*inform);
}

std::string describeSnoptInform(int code) {
  // A function-local static, built once on the first call and shared by later calls.
  static const std::map<int, const char*> texts = {
      {0, "finished successfully"},
      {1, "optimality conditions satisfied"},
      {2, "feasible point found"},
      {3, "requested accuracy could not be achieved"},
      {10, "the problem appears to be infeasible"},
      {11, "infeasible linear constraints"},
      {12, "infeasible linear equalities"},
      {13, "nonlinear infeasibilities minimized"},
      {14, "infeasibilities minimized"},
      {20, "the problem appears to be unbounded"},
      {21, "unbounded objective"},
      {22, "constraint violation limit reached"},
      {30, "resource limit error"},
      {31, "iteration limit reached"},
      {32, "major iteration limit reached"},
      {33, "the superbasics limit is too small"},
      {40, "terminated after numerical difficulties"},
      {41, "current point cannot be improved"},
      {42, "singular basis"},
      {43, "cannot satisfy the general constraints"},
      {44, "ill-conditioned null-space basis"},
      {50, "error in the user-supplied functions"},
      {51, "incorrect objective  derivatives"},
      {52, "incorrect constraint derivatives"},
      {60, "undefined user-supplied functions"},
      {61, "undefined function at the first feasible point"},
      {62, "undefined function at the initial point"},
      {63, "unable to proceed into undefined region"},
      {70, "user requested termination"},
      {71, "terminated during function evaluation"},
      {72, "terminated during constraint evaluation"},
      {73, "terminated during objective evaluation"},
      {74, "terminated from monitor routine"},
      {80, "insufficient storage allocated"},
      {81, "work arrays must have at least 500 elements"},
      {82, "not enough character storage"},
      {83, "not enough integer storage"},
      {84, "not enough real storage"},
      {90, "input arguments out of range"},
      {91, "invalid input argument"},
      {92, "basis file dimensions do not match this problem"},
      {140, "system error"},
      {141, "wrong no of basic variables"},
      {142, "error in basis package"}};
  // Code 41 gives "current point cannot be improved\n"; an unlisted code such as 5 falls through
  // to the INFORM line.
  const auto text = texts.find(code);
  if (text != texts.end())
    return std::string(text->second) + "\n";
  return "INFORM = " + std::to_string(code) + " (for further information read the SNOPT Manual)\n";
}
