#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/ESOException.hpp"
#include "model/EventMark.hpp"
#include "model/Jacobian.hpp"
#include "tevo/Logger.hpp"

struct EsoStructure;

/// Kinds of models. MAVO2 is accepted by the public records but no model is
/// built for it.
enum EsoType { MAVO = 0, MAVO2 = 1, FMI = 2 };

/// "MAVO", "MAVO2" or "FMI".
std::string esoTypeName(EsoType type);

/// Members of one group of model variables; names, indices and bounds are
/// parallel, indices ascending.
struct VariableGroup {
  std::vector<std::string> names;
  std::vector<int> indices;
  std::vector<double> lowerBounds;
  std::vector<double> upperBounds;
};

/// The equation set F(xdot, x, p) = 0 through which the rest of the system
/// sees a model.
///
/// Index spaces: variable index 0..n_x-1 are the states, n_x..n_x+n_p-1 the
/// parameters; a state's state index equals its variable index; equations are
/// 0..n_eq-1. Derivatives are stored per state index, but only those of the
/// differential variables pass through the interface.
///
/// Vectors pass as a count and a pointer. Where a contract says "count not
/// read" the implementation sizes the transfer by its own counts. Evaluations
/// return 1 when a value is not a number and 0 otherwise.
class GenericEso {
 public:
  GenericEso() = default;
  virtual ~GenericEso() = default;
  GenericEso(const GenericEso&) = delete;
  GenericEso& operator=(const GenericEso&) = delete;

  // Sizes, served from the fields that the implementation fills.
  virtual int getNumVariables();
  virtual int getNumDifferentialVariables();
  virtual int getNumParameters();
  virtual int getNumAlgebraicVariables();
  virtual int getNumStates();
  virtual int getNumEquations();
  virtual int getNumDifferentialEquations();
  virtual int getNumAlgebraicEquations();
  virtual int getNumNonZeroes();
  virtual int getNumInitialNonZeroes();
  virtual int getNumDifferentialNonZeroes();
  virtual int getNumConditions();

  virtual EsoType getType() = 0;
  virtual void setIndependentVariable(double t) = 0;
  virtual std::string getModelName() = 0;
  virtual double getIndependentVariable() = 0;
  /// Clears names, then appends the state names and the parameter names.
  virtual void getVariableNames(std::vector<std::string>& names) = 0;

  // Values. Counts are not read except by setVariableValues/getVariableValues
  // (n listed variables) and getDerivativeValues (n differential variables).
  virtual void setAllVariableValues(int n, const double* values) = 0;
  virtual void setParameterValues(int n, const double* values) = 0;
  virtual void setAlgebraicVariableValues(int n, const double* values) = 0;
  /// Also stores the values as the initial values of the differential variables.
  virtual void setDifferentialVariableValues(int n, const double* values) = 0;
  virtual void setStateValues(int n, const double* values) = 0;
  virtual void setVariableValues(int n, const double* values, const int* indices) = 0;
  virtual void getAllVariableValues(int n, double* values) = 0;
  virtual void getParameterValues(int n, double* values) = 0;
  virtual void getAlgebraicVariableValues(int n, double* values) = 0;
  virtual void getDifferentialVariableValues(int n, double* values) = 0;
  virtual void getStateValues(int n, double* values) = 0;
  virtual void getInitialStateValues(int n, double* values) = 0;
  virtual void getVariableValues(int n, double* values, const int* indices) = 0;
  virtual void setDerivativeValues(int n, const double* values) = 0;
  virtual void getDerivativeValues(int n, double* values) = 0;
  virtual void getAllBounds(int n, double* lower, double* upper) = 0;

  // Residuals: 1 when a value is not a number.
  virtual int getAllResiduals(int n, double* residuals) = 0;
  virtual int getDifferentialResiduals(int n, double* residuals) = 0;
  virtual int getAlgebraicResiduals(int n, double* residuals) = 0;
  virtual int getResiduals(int n, double* residuals, const int* equations) = 0;

  /// Structure of the initialization model's Jacobian; models without one
  /// return 0 and write nothing.
  virtual int getInitialJacobianStruct(int n, int* rows, int* cols, double* values) = 0;
  /// Gives the listed states (state indices) their initial values and brings
  /// the states to their initial values; nonzero when that failed.
  virtual int setInitialValues(int n, const int* indices, const double* values, int nControls,
                               const int* controlIndices) = 0;

  // Jacobians: dF/d(x,p) with variable-index columns, dF/dxdot with
  // state-index columns.
  virtual void getJacobianStruct(int n, int* rows, int* cols);
  virtual int getJacobianValues(int n, double* values, const int* nonZeroIndices) = 0;
  virtual int getAllJacobianValues(int n, double* values) = 0;
  virtual void getDifferentialJacobianStruct(int n, int* rows, int* cols);
  virtual int getDifferentialJacobianValues(int n, double* values) = 0;
  /// Tangent (adjoint false): res := dF/dx x + dF/dp p.
  /// Adjoint (adjoint true): x := resᵀ dF/dx, p := resᵀ dF/dp.
  /// Returns 0. The base class raises a plain std::exception.
  virtual int evaluateJacobianProduct(bool adjoint, int nX, double* x, int nP, double* p,
                                      int nRes, double* res);
  /// The tangent products that one evaluation of all values of dF/d(x,p)
  /// costs (its column colours). Below it, a few tangent products are the
  /// cheaper way to a few columns of dF/d(x,p) times vectors. The base class
  /// reports 0: no products to prefer.
  virtual int getNumJacobianColours();
  /// Whether all values of dF/d(x,p) at the current point are at hand, so
  /// that getJacobianValues serves any list without evaluating the model.
  /// The base class keeps none.
  virtual bool hasJacobianValuesAtPoint();
  /// The colour of each column of the column colouring behind the compressed
  /// evaluation of dF/d(x,p) (one entry per variable index) or of dF/dxdot
  /// (one per state index): no two columns of one colour share an equation,
  /// and a column without nonzeros has the colour -1. So a move of the
  /// variables of one colour reaches each equation through one of them at
  /// most. Empty where the model keeps no colouring (the base class).
  virtual std::vector<int> getJacobianColumnColours();
  virtual std::vector<int> getDifferentialJacobianColumnColours();

  // Switching functions and conditions; the base class has none.
  virtual int getSwitchingFunctionValues(int n, double* values);
  /// A change of any condition state re-analyses the structure.
  virtual void setConditions(int n, const int* conditions);
  virtual void getConditions(int n, int* conditions);
  virtual void setLocks(int n, const int* locks);
  virtual void getLocks(int n, int* locks);
  /// Writes the condition states that hold at the current point into the
  /// caller's array; the stored states stay unchanged.
  virtual void evaluateConditions(int n, int* conditions);

  // Index lists: the first n entries.
  virtual void getParameterIndices(int n, int* indices);
  virtual void getDifferentialIndices(int n, int* indices);
  virtual void getAlgebraicIndices(int n, int* indices);
  virtual void getStateIndices(int n, int* indices);
  virtual void getDifferentialEquationIndices(int n, int* indices);
  virtual void getAlgebraicEquationIndices(int n, int* indices);
  /// First variable of that name, -1 when there is none.
  virtual int getVariableIndex(const std::string& name);
  /// The name of a variable; std::out_of_range for an index outside the list.
  virtual std::string getVariableName(int index);
  /// Position in the states list; getNumStates() when absent, 0 without states.
  virtual int getStatePosition(int variableIndex);

  // FMU only; the base returns 0.
  virtual int evaluateOutputs();
  virtual int evaluateDerivatives();
  virtual int reinitialize();
  /// Whether the model wants to be told of every step the integrator
  /// accepts (completedIntegratorStep). The base does not.
  virtual bool needsCompletedIntegratorSteps();
  /// What a model answers when told of a step the integrator accepted.
  enum class StepCompletion {
    Continue,     // the integration goes on
    EventNeeded,  // the model asks for an event at the step's end (runEvent)
    Failed        // the model failed there; the reason is told on channel 0
  };
  /// The model's point (its time, states and parameters) is the end of a
  /// step the integrator accepted: an FMU unit that asks for it is told so
  /// (fmi2CompletedIntegratorStep). The base does nothing and goes on.
  virtual StepCompletion completedIntegratorStep();

  /// The physical time of the next time event the model announced for
  /// itself (an FMU unit's nextEventTime), at which the integration must
  /// stop and the model run its event (runEvent); +infinity when it
  /// announced none. The base announces none.
  virtual double getNextTimeEvent();
  /// What an event did to the model's continuous states.
  enum class EventOutcome {
    StatesKept,     // the states stand as they were
    StatesChanged,  // the model set new states (getStateValues reads them)
    Failed          // the model failed; the reason is told on channel 0
  };
  /// Runs the model's event at its point (time, states and parameters as
  /// last set): a time event it announced, or the event it asked for at
  /// the end of a step. The base has none and keeps its states.
  virtual EventOutcome runEvent();
  /// Whether the last reinitialize set new continuous states at an event the
  /// model ran at its start time (an FMU unit's event due then): the stage
  /// starts from them (getStateValues reads them). The base never does.
  virtual bool startEventSetStates();
  /// What findEventInputRead found: the first of the parameters asked about
  /// that the model's events read (`parameter`, its position among the
  /// parameters; -1 for none, and for a model that could not be asked),
  /// its name, the time of the event that reads it (or of the start, where
  /// the event iteration that follows the model's initialization does) and
  /// what the parameter moves there. `failed`: the model failed while it
  /// was asked (the reason is told on channel 0).
  struct EventInputRead {
    int parameter = -1;
    std::string name;
    double time = 0.0;
    std::string what;
    bool atStart = false;  // read by the initialization and its event iteration
    bool failed = false;
  };
  /// Whether the events the model ran since its last restart (at its stage's
  /// start) read one of `parameters` (positions among the parameters) in a
  /// way its derivatives do not show: the time it announces for its next
  /// event, the states it sets, or a discrete state it keeps afterwards,
  /// which its derivatives hold fixed. Leaves the model where it stood, its
  /// point and the modes of its events. The base has no events and reads
  /// nothing.
  virtual EventInputRead findEventInputRead(const std::vector<int>& parameters);
  /// The derivatives of the time the model announced for its next event
  /// when it started (its restart at the stage's start, before any event of
  /// the stage ran) with respect to each of `parameters` (positions among
  /// the parameters), into `derivatives` (one per parameter; 0 for a
  /// parameter that does not move it, and for a time past the stage). The
  /// time an announced event moves to is the one thing of an event the
  /// integration can carry a derivative of: the sensitivities jump there by
  /// the change of the right-hand side. Leaves the model where it stood.
  /// False where the model failed while it was asked (told on channel 0).
  /// The base announces no event: all 0.
  virtual bool startAnnouncedTimeDerivatives(const std::vector<int>& parameters,
                                             std::vector<double>& derivatives);
  /// Right after a time event ran: the derivatives of the time the model
  /// announces for its next event with respect to each of `parameters`
  /// with the event's time held (`byParameters`, one per parameter), and
  /// with respect to the event's time with the parameters held
  /// (`byEventTime`); 0 where the time it announces is none or lies past
  /// the stage. The integration chains them with the derivative of the
  /// event's own time, where that moves. Leaves the model where it stood.
  /// False where the model failed while it was asked (told on channel 0).
  /// The base announces no event: all 0.
  virtual bool announcedTimePartials(const std::vector<int>& parameters,
                                     std::vector<double>& byParameters, double& byEventTime);
  /// Where the model stands in the course of its events now.
  virtual EventMark markEvents();
  /// Brings the model back to the modes it was in at `mark` (its discrete
  /// states, which its answers depend on as much as on its point): a model
  /// that has run further since, or another course, is restarted as that
  /// course began and runs its first mark.events events again, each at the
  /// point it ran at. Nothing happens where the model stands at `mark`.
  /// What it did: stood at the mark already (its answers are those it gave
  /// before), brought itself back (any answer of a point before belongs to
  /// another mode), or failed on the way (the reason is told on channel 0).
  /// The base, without events, stands at every mark.
  enum class MarkReturn { AlreadyThere, BroughtBack, Failed };
  virtual MarkReturn returnToEventMark(const EventMark& mark);
  /// Whether the model's residuals may depend on the time
  /// (setIndependentVariable). A model library's exports take none; an FMU
  /// unit may read it whatever it declares.
  virtual bool readsIndependentVariable();
  /// dF/dt at the model's point (its derivatives, states, parameters and
  /// time) into `values` (n_eq entries). Returns 1 when a value is not a
  /// number or the model fails (told on channel 0). The base, whose
  /// residuals do not depend on the time, writes zeros.
  virtual int getResidualTimeDerivatives(int n, double* values);
  /// The duration of the stage the model is integrated over next: a model
  /// that takes getResidualTimeDerivatives as a difference quotient (an FMU
  /// unit) keeps its steps within it. The base keeps nothing.
  virtual void setStageDuration(double duration);

  /// Whether the model takes a start value of state `stateIndex` from its
  /// caller (setInitialValues). False for a state whose start the model
  /// calculates itself and that it cannot be given (an FMU state with
  /// initial="calculated" of a unit that does not export
  /// fmi2SetContinuousStates). The base takes every one.
  virtual bool takesStartValueOf(int stateIndex);
  /// Start sensitivities of the values the model derived itself when it was
  /// last started: the states and parameters its initial section solved for
  /// (setInitialValues) or the states an FMU calculated in its
  /// initialization (reinitialize). `stateDirections` holds `columns`
  /// columns of n_x values, `parameterDirections` the same columns over the
  /// n_p parameters (column c from c * n_p on; nullptr: all zero, and no
  /// parameter rows are handed out). On entry the rows of what the start
  /// took as given are set: the given and handed-over initial values, the
  /// states' own start values, the parameters and controls. On return the
  /// rows of the derived states and parameters are those that follow from
  /// them through the model's own derivatives of its initialization
  /// equations g(z, w) = 0 (implicit function theorem: dz = -(dg/dz)^-1
  /// dg/dw dw); every other row is left. Returns 1 when a derivative is not a
  /// number, else 0. The base derives nothing and returns 0.
  virtual int deriveStartSensitivities(int columns, double* stateDirections,
                                       double* parameterDirections);
  /// Whether the model derived start values itself when it was last started
  /// (deriveStartSensitivities has rows to fill then). A caller that needs
  /// the derivation's Jacobian asks this first, so that a model deriving
  /// nothing costs nothing. The base derives none.
  virtual bool derivesStartValues();

  /// The model's own start values of its n_x states, in state order: the
  /// values it was loaded with, whatever it was set to or integrated to
  /// since. A stage starts from them wherever neither the call's input nor
  /// a mapping gives a start value. The base serves the current state values
  /// (a model that was not loaded from a library or a unit has no others).
  virtual void getModelStartValues(int n, double* values);
  /// Brings the model back to the point it was loaded at (states with their
  /// stored initial values, parameters, derivatives 0, time 0, conditions
  /// and locks), so that nothing a call wrote into a cached model reaches the
  /// next call. The base does nothing.
  virtual void restoreStartValues();

  /// Where the model reports what it finds while it is evaluated (a residual
  /// that is not a number): the logger of the call that evaluates it, handed
  /// over by whoever builds a stage on the model. A model that was never
  /// handed one reports to a StandardLogger of its own.
  void setLogger(std::shared_ptr<Logger> callLogger);
  const std::shared_ptr<Logger>& getLogger() const { return logger; }

 protected:
  /// Takes over a checked analysis (see analyzeEsoStructure): equation lists,
  /// the differential, algebraic and states groups with names and bounds,
  /// both structures, and the parameter bounds. The parameter group's indices
  /// and names must be set already. Cannot fail part-way on a checked result.
  void adoptStructure(const EsoStructure& structure);

  int numVariables = 0;
  int numEquations = 0;
  int numConditions = 0;
  int numInitialNonZeroes = 0;
  std::vector<int> differentialEquationIndices;
  std::vector<int> algebraicEquationIndices;
  VariableGroup algebraicVariables;
  VariableGroup differentialVariables;
  VariableGroup parameters;
  VariableGroup states;
  Jacobian jacobianStructure;
  Jacobian differentialJacobianStructure;
  std::vector<std::string> variableNames;
  std::shared_ptr<Logger> logger = std::make_shared<StandardLogger>();
};

/// A model that also offers second-order adjoints and first-order tangents.
class GenericEso2ndOrder : public GenericEso {
 public:
  /// With lambda = a1_res: a1_x = lambdaᵀ dF/dx, a1_xdot = lambdaᵀ dF/dxdot,
  /// a1_p = lambdaᵀ dF/dp, and t2_a1_* their directional derivatives along
  /// (t2_x, t2_xdot, t2_p) with the seed direction t2_a1_res. All six outputs
  /// are zeroed first; counts not read.
  virtual void evaluateSecondOrderAdjoint(int nT2X, double* t2_x, int nT2Xdot, double* t2_xdot,
                                          int nT2P, double* t2_p, int nA1X, double* a1_x,
                                          int nA1Xdot, double* a1_xdot, int nA1P, double* a1_p,
                                          int nT2A1X, double* t2_a1_x, int nT2A1Xdot,
                                          double* t2_a1_xdot, int nT2A1P, double* t2_a1_p,
                                          int nA1Res, double* a1_res, int nT2A1Res,
                                          double* t2_a1_res) = 0;
  /// t1_res = dF/dx t1_x + dF/dxdot t1_xdot + dF/dp t1_p; counts not read.
  virtual void evaluateFirstOrderTangent(int nX, const double* t1_x, int nXdot,
                                         const double* t1_xdot, int nP, const double* t1_p,
                                         int nRes, double* t1_res) = 0;
};
