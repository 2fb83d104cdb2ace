#pragma once

// The SNOPT library, loaded at run time by name and never linked: the
// declarations of its entry points, the loader that resolves them, the call
// of the solver and the texts of its result codes.
//
// Calling convention of the library: every scalar passes by address;
// every character argument is followed, at the end of the argument list,
// by its length passed by value as an unsigned 64-bit count (the
// "hidden" lengths), except the file name of sn_openfile, whose length is
// an ordinary int argument. The character workspace is counted in items of
// 8 characters.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Loader.hpp"
#include "core/TevoObject.hpp"

// The hidden length of a character argument.
using SnoptTextLength = std::uint64_t;

// The callbacks handed to "snopt". The arguments after nState are the user
// workspaces (cu with its hidden length last); Tevo does not read them.
using SnoptFuncon = void (*)(int* mode, int* nnCon, int* nnJac, int* neJac, double* x, double* fCon,
                             double* gCon, int* nState, char* cu, int* lencu, int* iu, int* leniu,
                             double* ru, int* lenru, SnoptTextLength cuLength);
using SnoptFunobj = void (*)(int* mode, int* nnObj, double* x, double* fObj, double* gObj,
                             int* nState, char* cu, int* lencu, int* iu, int* leniu, double* ru,
                             int* lenru, SnoptTextLength cuLength);

// The nine exports.
using SnoptFunction = void (*)(const char* start, int* m, int* n, int* ne, int* nName, int* nnCon,
                               int* nnObj, int* nnJac, int* iObj, double* objAdd,
                               const char* problemName, SnoptFuncon funcon, SnoptFunobj funobj,
                               double* jacobianValues, int* rowIndices, int* columnStarts,
                               double* lower, double* upper, char* names, int* states, double* x,
                               double* multipliers, double* reducedCosts, int* inform, int* mincw,
                               int* miniw, int* minrw, int* nS, int* nInf, double* sInf,
                               double* objective, char* cu, int* lencu, int* iu, int* leniu,
                               double* ru, int* lenru, char* cw, int* lencw, int* iw, int* leniw,
                               double* rw, int* lenrw, SnoptTextLength startLength,
                               SnoptTextLength problemNameLength, SnoptTextLength namesLength,
                               SnoptTextLength cuLength, SnoptTextLength cwLength);
using SninitFunction = void (*)(int* printUnit, int* summaryUnit, char* cw, int* lencw, int* iw,
                                int* leniw, double* rw, int* lenrw, SnoptTextLength cwLength);
using SnspecFunction = void (*)(int* specsUnit, int* inform, char* cw, int* lencw, int* iw,
                                int* leniw, double* rw, int* lenrw, SnoptTextLength cwLength);
using SngetrFunction = void (*)(const char* buffer, double* value, int* errors, char* cw,
                                int* lencw, int* iw, int* leniw, double* rw, int* lenrw,
                                SnoptTextLength bufferLength, SnoptTextLength cwLength);
using SnsetrFunction = void (*)(const char* buffer, double* value, int* printUnit, int* summaryUnit,
                                int* errors, char* cw, int* lencw, int* iw, int* leniw, double* rw,
                                int* lenrw, SnoptTextLength bufferLength, SnoptTextLength cwLength);
using SnsetiFunction = void (*)(const char* buffer, int* value, int* printUnit, int* summaryUnit,
                                int* errors, char* cw, int* lencw, int* iw, int* leniw, double* rw,
                                int* lenrw, SnoptTextLength bufferLength, SnoptTextLength cwLength);
using SnsetFunction = void (*)(const char* buffer, int* printUnit, int* summaryUnit, int* errors,
                               char* cw, int* lencw, int* iw, int* leniw, double* rw, int* lenrw,
                               SnoptTextLength bufferLength, SnoptTextLength cwLength);
using SnOpenFileFunction = void (*)(int* unit, const char* name, int nameLength);
using SnCloseFileFunction = void (*)(int* unit);

// The longest option line "snset" takes; shorter ones are blank-padded.
constexpr std::size_t kSnoptOptionLineLength = 72;

// One loaded SNOPT library. The library is the one the calling thread's
// override table names for the key "snopt", else "snopt724" through the
// loader's search.
class SNOPTLoader : public utils::Loader, public TevoObject {
 public:
  // Raises utils::DllLoaderException when the library does not load or
  // lacks one of the nine exports.
  SNOPTLoader();
  ~SNOPTLoader() override;

  // "sninit" over the three workspaces.
  void initialize(int printUnit, int summaryUnit, std::vector<char>& characterWorkspace,
                  std::vector<int>& integerWorkspace, std::vector<double>& realWorkspace);
  // "snset" with `line` blank-padded to 72 characters; a longer line raises
  // std::runtime_error "Length of option string is too large." before the
  // library is called. The library's error count is not read.
  void setOption(std::string line, int printUnit, int summaryUnit,
                 std::vector<char>& characterWorkspace, std::vector<int>& integerWorkspace,
                 std::vector<double>& realWorkspace);
  // Attaches the file `name` to `unit` / detaches the unit.
  void openFile(int unit, std::string name);
  void closeFile(int unit);
  // The text of a result code other than 0 on channel 0 at level 2 of this
  // loader's logger.
  void reportInform(int inform);

  // Characters per item of the character workspace, and the hidden length
  // of every 8-character argument.
  const SnoptTextLength characterItemWidth = 8;

  SnoptFunction snopt = nullptr;
  SninitFunction sninit = nullptr;
  SnspecFunction snspec = nullptr;  // resolved, not called
  SngetrFunction sngetr = nullptr;  // resolved, not called
  SnsetrFunction snsetr = nullptr;  // resolved, not called
  SnsetiFunction snseti = nullptr;  // resolved, not called
  SnsetFunction snset = nullptr;
  SnOpenFileFunction openFileFunction = nullptr;
  SnCloseFileFunction closeFileFunction = nullptr;
};

// One cold-started solve (argument list in SNOPTLoader.cpp). `problemName`
// holds 8 characters. Arrays: jacobian values, 1-based row indices (ne
// each) and 1-based column starts (n + 1) of the constraint Jacobian in
// compressed columns; bounds, states and x of n + m entries; multipliers
// of m; reduced costs of n + m. When the result code is not 0, its text is
// printed with the loader's logger on channel 0 at level 2.
void callSnopt(SNOPTLoader& loader, int m, int n, int ne, int nnCon, const char* problemName,
               SnoptFuncon funcon, SnoptFunobj funobj, double* jacobianValues, int* rowIndices,
               int* columnStarts, double* lower, double* upper, int* states, double* x,
               double* multipliers, double* reducedCosts, int* inform, int* nInf, double* sInf,
               double* objective, std::vector<char>& characterWorkspace,
               std::vector<int>& integerWorkspace, std::vector<double>& realWorkspace);

// The text of a result code followed by "\n"; a code without a text of its
// own gives "INFORM = <code> (for further information read the SNOPT
// Manual)".
std::string describeSnoptInform(int code);
