// What multiple shooting joins at the boundaries of a chain.
//
// Multiple shooting starts a later stage from start values that are
// decision variables of their own and leaves continuity to the optimizer:
// one equality x0(k + 1) = s(k, end) per join. It must pose the problem
// single shooting poses, so it joins exactly what single shooting hands
// over: at the boundary after stage k, each differential state x of stage
// k + 1 onto which the mapping of stage k hands the final value of a state
// s, unless stage k + 1 gives x an INITIAL parameter of its own (a free one
// is the shooting node itself, a held one the given value). A state the
// mapping hands nothing onto starts from its model's start value and is
// joined to nothing; an algebraic one follows from the others at the start.
//
// The MULTIPLE_SHOOTING records (one per differential state of the first
// stage's model, and the host's own) join by name at every boundary; the
// joins of a boundary that are not such a join by name go to the optimizer
// metadata as joins of that boundary, and the records whose join by name is
// none of the joins of a boundary are left out there.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "metadata/integrator/FactoryInputParameter.hpp"
#include "tevo/UserInput.hpp"

class GenericEso;

namespace shooting_joins {

// A MULTIPLE_SHOOTING record: the variable it names, and that variable's
// index in the first stage's model.
struct NameRecord {
  std::string name;
  int esoIndex;
};

// The records multiple shooting joins by name: the differential states of
// `first` (the first stage's model), then the variables of the
// MULTIPLE_SHOOTING records among `globalConstraints` that are not among
// them (-1 for a name `first` lacks).
std::vector<NameRecord> nameRecords(
    GenericEso& first, const std::vector<UserInput::ConstraintInput>& globalConstraints);

// The index at which `model` holds the variable of `record`, as the
// optimizer metadata resolves it: the record's own index where `model`
// has the name there (the first stage's model, or one that lists its
// variables alike), else the first variable of that name; -1 for none.
int recordIndex(GenericEso& model, const NameRecord& record);

// One start value of stage k + 1 joined to a value at the end of stage k.
struct Join {
  int endIndex;    // the variable at the end of stage k, in its model
  int startIndex;  // the differential state it starts, in stage k + 1's model
  // The position among the name records of the record whose join by name
  // this is; -1 when it is none.
  int record = -1;
};

// The joins at the boundary after a stage over `earlier` whose mapping is
// `mapping`, onto the next stage over `later`, whose own INITIAL parameters
// are `laterInitialValues`: one per differential state of `later` that the
// mapping hands a value onto and that no parameter of `laterInitialValues`
// gives. A state that the mapping hands two values onto starts from the one
// it writes last, that of the source that comes last among the earlier
// model's variables, and is joined to that one. The joins by name of
// `records` come first, in record order, then the others in the order of
// their sources. An entry that names no state of its model is left out;
// the conversion of the mapping refuses it.
std::vector<Join> joinsAtBoundary(
    const UserInput::MappingInput& mapping, GenericEso& earlier, GenericEso& later,
    const std::vector<FactoryInput::ParameterInput>& laterInitialValues,
    const std::vector<NameRecord>& records);

// Refuses the host's MULTIPLE_SHOOTING records among `globalConstraints`
// that multiple shooting cannot honour, before anything runs: one that
// names no state (MissingVariableNameException), two on one variable
// (DuplicateShootingJoinException: each join is made once), one with bounds
// other than none or [0, 0] (ShootingJoinBoundsException: a join is an
// equality), one whose start multipliers are not one per stage boundary
// (ShootingJoinMultipliersException), and one on a variable that some
// later stage is not joined on at its start
// (ShootingJoinNotHandedOverException, naming the stage, the state and what
// the stage starts it from instead). `joins` holds the joins of every
// boundary (joinsAtBoundary), `stages` the stages with their models loaded.
// Each record is looked at once.
void requireHostJoinsMade(const std::vector<UserInput::ConstraintInput>& globalConstraints,
                          const std::vector<UserInput::StageInput>& stages,
                          const std::vector<NameRecord>& records,
                          const std::vector<std::vector<Join>>& joins);

// Refuses a MULTIPLE_SHOOTING record of the host in `input`, a call in
// another running mode than multiple shooting whose optimizer side is
// converted (ShootingJoinOutsideMultipleShootingException, naming the
// record, its variable, the later stages it would join and the mode): only
// multiple shooting joins the start of a later stage to the end of the
// stage before, and elsewhere its rows would change the problem.
void refuseJoinsOutsideMultipleShooting(const UserInput::Input& input);

}  // namespace shooting_joins
