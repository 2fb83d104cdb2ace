#pragma once

// One time-dependent input of a stage's model: the model variable esoIndex
// follows a piecewise-constant or piecewise-linear profile described by one
// or more consecutive ParameterizationGrids. Grid i starts at the sum of the
// durations of grids 0 .. i-1 (stage time).
//
// The control keeps, beside its current grids, the grids as they were given
// (original grids), each listing the current grids it has been split into, so
// the optimizer still sees one grid per given grid.
//
// During a traversal every ControlParameter points back at the control, so a
// control must stay at one address from initializeForward until the end of
// the walk.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/integrator/ParameterizationGrid.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "metadata/integrator/TimePointData.hpp"

class GenericEso;

class Control : public TevoObject {
public:
  Control();
  // Deep copy: new grids sharing the parameters (the last grid also shares
  // the source's last duration), one original grid per current grid.
  Control(const Control& other);
  // Member-wise: shares the source's grid objects.
  Control& operator=(const Control& other);
  ~Control() override;

  void setEsoIndex(int index);
  int getEsoIndex() const;
  void setLowerBound(double bound);
  double getLowerBound() const;
  void setUpperBound(double bound);
  double getUpperBound() const;
  void setLowerScaling(std::optional<double> scaling);
  void setUpperScaling(std::optional<double> scaling);
  void setIsTimeInvariant(bool timeInvariant);
  bool getIsTimeInvariant() const;

  // Stores the grids, gives grids without individual bounds the control's
  // bounds, computes the grid points (with pcresolution sub-steps) and builds
  // one original grid per grid.
  void setParameterizationGrids(const std::vector<std::shared_ptr<ParameterizationGrid>>& grids);
  // Recomputes the normalised points of every grid from the grids' own
  // points and the extra points (stage time). Near-duplicates closer than
  // 1e-10 are merged, keeping extra points.
  void calculateGridPoints(const std::vector<double>& extraPoints);
  std::vector<double> getGridPoints(unsigned gridIndex) const;
  // Every grid's points in stage time, concatenated (grid ends appear twice).
  std::vector<double> getControlGridPoints() const;
  std::vector<double> getGridDurations() const;
  double getDuration() const;
  std::size_t getNumberOfGrids() const;
  std::shared_ptr<ParameterizationGrid> getParameterizationGrid(unsigned index) const;
  std::size_t getNumberOfOriginalGrids() const;
  std::shared_ptr<OriginalParameterizationGrid> getOriginalGrid(unsigned index) const;
  // Parameters of original grid `index`.
  void getGridParameters(std::vector<std::shared_ptr<ControlParameter>>& out, unsigned index) const;
  void getGridParameters(std::vector<std::shared_ptr<Parameter>>& out, unsigned index) const;
  // Values of original grid `index`; std::out_of_range beyond the last one.
  std::vector<double> getGridParameterValues(unsigned index) const;
  void disableSensitivities();
  void removeDecisionVariables();
  TevoOutput::ParameterOutput getOutput(std::shared_ptr<GenericEso> eso,
                                        std::map<unsigned, TimePointData> timePoints) const;

  // Forward walk.
  void initializeForward();
  bool isForwardSwitchReached(double stageTime) const;
  void advanceActiveParameters();
  // Reverse walk, starting where the forward walk ended.
  void initializeReverse();
  bool isReverseSwitchReached(double stageTime) const;
  void retreatActiveParameters();

  std::vector<std::shared_ptr<Parameter>> getActiveParameters() const;
  std::vector<int> getActiveSensitivityIndices(const std::shared_ptr<ParameterizationGrid>& grid) const;
  // The same into `out` (cleared first), which allocates nothing once `out`
  // holds two entries.
  void collectActiveSensitivityIndices(const std::shared_ptr<ParameterizationGrid>& grid,
                                       std::vector<int>& out) const;
  unsigned getCurrentOriginalGridIndex() const;
  unsigned getCurrentGridIndex() const;
  double getNextSwitchTime() const;
  double getPreviousSwitchTime() const;
  // Profile value at normalised time tau of the current grid.
  double getValue(double tau) const;
  // Whether the value is the same at every time of the current grid (a
  // piecewise-constant grid), so that it changes only when the walk
  // switches the active parameters.
  bool hasConstantValue() const;
  // Slope of the active piece in the original grid's normalised time, times
  // the control's duration.
  double getRate() const;
  double getBasisFunctionValue(double tau, int sensitivityIndex) const;

  // Splitting at the stage's interval boundaries: grid i takes d whole when
  // their durations agree within 1e-10, otherwise grid i is split so that its
  // first part lasts d's value and takes d.
  void replaceGridDurationParameter(const std::shared_ptr<DurationParameter>& d, unsigned gridIndex);
  void splitGrid(const std::shared_ptr<DurationParameter>& d, unsigned gridIndex);
  // Normalised points of both parts and the relative position w of the split
  // point between its neighbouring points (w <= 1e-10: on a point).
  void splitGridPoints(std::vector<double>& first, std::vector<double>& second,
                       unsigned gridIndex, double splitDuration, double& weight) const;
  // Parameters of both parts; points inside an interval become substitutes.
  void splitGridParameters(std::vector<std::shared_ptr<ControlParameter>>& first,
                           std::vector<std::shared_ptr<ControlParameter>>& second,
                           unsigned gridIndex, unsigned firstPointCount, double weight) const;

private:
  // Scratch of getBasisFunctionValue, which runs for every sensitivity
  // column of every right-hand side.
  mutable std::vector<int> activeIndicesScratch;
  double gridStart(unsigned gridIndex) const; // sum of the earlier durations

  int esoIndex;
  double lowerBound;
  double upperBound;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  std::vector<std::shared_ptr<ParameterizationGrid>> parameterizationGrids;
  std::vector<std::shared_ptr<OriginalParameterizationGrid>> originalGrids;
  unsigned currentGridIndex;
  double nextSwitchTime;
  double previousSwitchTime;
  bool isTimeInvariant;
  std::vector<std::vector<double>> gridPoints;
};
