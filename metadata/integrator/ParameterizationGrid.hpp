#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "metadata/integrator/TimePointData.hpp"

class GenericEso;

// A control's profile over one stretch of a stage: points in the grid's
// normalised time (0 .. 1), one ControlParameter per interval (piecewise
// constant, type 1) or per point (piecewise linear, any other type), and a
// DurationParameter holding the stretch's length in time units.
// Parameters are shared with copies of the grid; the duration is not.
class ParameterizationGrid : public TevoObject {
public:
  // Empty grid; the creator sets every field.
  ParameterizationGrid();
  // n equal intervals on [0, 1] with new default parameters.
  ParameterizationGrid(unsigned numIntervals, int approximationType);
  // Shares the parameters; gets a new duration parameter carrying the
  // source's duration value, flags and bounds; hasIndividualBounds false.
  ParameterizationGrid(const ParameterizationGrid& other);
  ParameterizationGrid& operator=(const ParameterizationGrid&) = delete;
  ~ParameterizationGrid() override;

  // Creates a duration parameter (with its own logger) when there is none.
  virtual void setDuration(double duration);
  // The grid shares the given duration parameter.
  virtual void setDurationParameter(const std::shared_ptr<DurationParameter>& duration);

  std::vector<double> getGridPoints() const;
  // The points without a copy: a walk reads them at every switch, and a
  // long grid has many points.
  const std::vector<double>& gridPointsRef() const;
  void setGridPoints(std::vector<double>& points); // takes the vector over
  int getApproximationType() const;
  void setApproximationType(int type);
  int getPcresolution() const;
  void setPcresolution(int resolution);
  std::vector<std::shared_ptr<ControlParameter>> getParameters() const;
  void setParameters(const std::vector<std::shared_ptr<ControlParameter>>& parameters);
  std::shared_ptr<ControlParameter> getParameter(unsigned index) const;
  std::size_t getNumParameters() const;
  std::shared_ptr<DurationParameter> getDurationParameter() const;
  double getDuration() const; // the grid must have a duration parameter
  bool hasIndividualBounds() const;
  std::vector<int> getActiveParameterIndices() const;
  const std::vector<int>& activeParameterIndicesRef() const;
  void setActiveParameterIndices(std::vector<int>& indices); // takes the vector over

  void setAllParameterBounds(double lower, double upper);
  // One bound per parameter; afterwards the control no longer imposes its
  // bounds on this grid.
  void setParameterBounds(const std::vector<double>& lower, const std::vector<double>& upper);
  void setParameterScalings(std::optional<double> lower, std::optional<double> upper);
  void setParameterValues(std::vector<double>& values); // takes the vector over
  void removeDecisionVariables();
  void disableSensitivities();

  // Profile value at normalised time x. With an empty active list the
  // interval holding x is found from the points.
  double getValue(double x) const;
  // d(profile)/d(parameter with sensitivity index s) at x, given the
  // sensitivity indices of the active parameters.
  double getBasisFunctionValue(double x, int sensitivityIndex,
                               const std::vector<int>& active) const;
  // Rate of the active linear piece in normalised time; 0 when constant.
  double getSlope(const std::vector<int>& active) const;
  // Extra stage-grid points from pcresolution, in time units from the start.
  std::vector<double> getSubdivisionPoints() const;
  TevoOutput::ParameterGridOutput getOutput(std::map<unsigned, TimePointData> timePoints,
                                            const std::shared_ptr<GenericEso> eso) const;

protected:
  std::vector<double> gridPoints;
  bool individualBounds;
  int pcresolution;
  int approximationType;
  std::vector<std::shared_ptr<ControlParameter>> parameters;
  std::shared_ptr<DurationParameter> durationParameter;
  std::vector<int> activeParameterIndices;

private:
  // Finds the points (and values) of the parameters whose sensitivity
  // indices are a and b. Returns false unless both are found.
  bool findActivePoints(const std::vector<int>& active, double& ta, double& va, double& tb,
                        double& vb) const;
  // Position of the parameter with sensitivity index s >= 0 (unique within
  // a grid), or the number of parameters when there is none. A walk moves
  // one point at a time, so the search starts where the last one ended and
  // costs O(1) then; only a miss scans the grid.
  std::size_t positionOfSensitivityIndex(int s) const;
  mutable std::size_t searchHint = 0;
};

// A grid as it was given, with the list of current grids (parts) it has
// been split into, in stage-time order. gridIndex is the part's index among
// the control's current grids.
class OriginalParameterizationGrid : public ParameterizationGrid {
public:
  struct Part {
    int gridIndex;
    std::shared_ptr<ParameterizationGrid> part;
  };

  explicit OriginalParameterizationGrid(const ParameterizationGrid& grid);
  ~OriginalParameterizationGrid() override;

  // Empty list: appends {g, part}. Otherwise the entry with index g takes
  // part, {g + 1, newPart} follows it and later indices grow by one.
  void addPart(int gridIndex, std::shared_ptr<ParameterizationGrid> part,
               std::shared_ptr<ParameterizationGrid> newPart);
  void shiftPartIndices();
  int getNumberOfParts() const;
  const std::vector<Part>& getParts() const;
  // Sum of the durations of the parts before the entry with index g.
  double getPartOffset(int gridIndex) const;
  // Duration := sum of the parts' durations; points := the parts' points of
  // their independent parameters in this grid's normalised time.
  void updateFromParts();

private:
  std::vector<Part> parts;
};
