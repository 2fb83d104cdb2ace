/*
 * Finds where each control of a stage lies on its upper bound, on its lower bound or between them,
 * and rebuilds the control grids on those arcs. Each control is classified value by value, its
 * equal neighbours are joined into timed arcs, and cleanArcs then merges arcs and absorbs short
 * free ones. alignArcBoundaries splits the arcs so that every control shares the boundaries of all
 * the others. buildStructureMap reduces the arcs to type sequences, and rebuildControlGrids gives
 * each arc its own grid, seeding free arcs from a sampled copy of the previous profile. No state
 * is kept between calls.
 */
#include "driver/adaptation/StructureDetection.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>

#include "core/NumericUtils.hpp"
#include "driver/adaptation/GridBounds.hpp"

namespace structure_detection {

namespace {

// The end of the arc a value starts: a piecewise-constant value covers its
// interval up to the next point, a piecewise-linear value only its point.
double valueEnd(const std::vector<double>& points, std::size_t m, int approximation) {
  // For a piecewise-constant value m the arc runs to the next point, clamped to the last point:
  // with points {0, 0.5, 1} and m = 2 the index 3 falls back to 2, giving 1.0. Callers must pass
  // at least one point, because points.size() - 1 would wrap around on an empty vector.
  const std::size_t index =
      approximation == FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT ? m + 1 : m;
  return points[std::min(index, points.size() - 1)];
}

bool isBoundArc(int type) {
  return type == ARC_UPPER_BOUND || type == ARC_LOWER_BOUND;
}

// Whether `t` is a boundary the control already has: the start or the end
// of one of its arcs after the first.
bool hasBoundaryAt(const std::vector<Arc>& arcs, double t) {
  // With a single arc no time counts as a boundary, so alignment splits that arc at every boundary
  // it is given.
  if (arcs.size() < 2) {
    return false;
  }
  for (std::size_t k = 1; k < arcs.size(); ++k) {
    if (isWithinTolerance(arcs[k].start, t) || isWithinTolerance(arcs[k].end, t)) {
      return true;
    }
  }
  return false;
}

} // namespace

ControlArcs detectControlArcs(const std::vector<TevoOutput::ParameterOutput>& controls) {
  ControlArcs arcs;
  for (const TevoOutput::ParameterOutput& control : controls) {
    if (control.isTimeInvariant) {
      continue;
    }
    const std::vector<std::vector<int>> classification =
        classifyControlValues(control.grids, control.lowerBound, control.upperBound);
    arcs[static_cast<unsigned>(control.esoIndex)] = buildControlArcs(control, classification);
  }
  // Alignment needs the arcs of every control, so it runs only after the loop has finished.
  return alignArcBoundaries(std::move(arcs));
}

std::vector<std::vector<int>> classifyControlValues(
    const std::vector<TevoOutput::ParameterGridOutput>& grids, double lowerBound,
    double upperBound) {
  std::vector<std::vector<int>> types;
  types.reserve(grids.size());
  for (const TevoOutput::ParameterGridOutput& grid : grids) {
    // The multipliers have one entry per value of the grid; a grid whose
    // values fall short of them is classified as far as it has values.
    const std::size_t count = std::min(grid.lagrangeMultipliers.size(), grid.values.size());
    std::vector<int> gridTypes;
    gridTypes.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
      const double x = grid.values[j];
      // The lower bound is tested first, so a value within tolerance of both bounds is typed
      // ARC_LOWER_BOUND.
      if (std::fabs(x - lowerBound) < kBoundTolerance) {
        gridTypes.push_back(ARC_LOWER_BOUND);
      } else if (std::fabs(x - upperBound) < kBoundTolerance) {
        gridTypes.push_back(ARC_UPPER_BOUND);
      } else {
        gridTypes.push_back(ARC_FREE);
      }
    }
    types.push_back(std::move(gridTypes));
  }
  return types;
}

std::vector<Arc> buildControlArcs(const TevoOutput::ParameterOutput& control,
                                  const std::vector<std::vector<int>>& classification) {
  // Significance is measured against the duration of all grids together: with grids of 2 and 3 the
  // total is 5, so an extended arc must be longer than 0.05.
  double total = 0.0;
  for (const TevoOutput::ParameterGridOutput& grid : control.grids) {
    total += grid.duration;
  }
  std::vector<Arc> arcs;
  double offset = 0.0;
  // Grids that have no classification entry are ignored, and so are classifications that have no
  // grid.
  const std::size_t gridCount = std::min(control.grids.size(), classification.size());
  for (std::size_t w = 0; w < gridCount; ++w) {
    const TevoOutput::ParameterGridOutput& grid = control.grids[w];
    const std::vector<int>& types = classification[w];
    // 1.
    const std::vector<double> points = scaleGridTimes(grid.timePoints, grid.duration, offset);
    if (!types.empty() && !points.empty()) {
      // 2.
      arcs.push_back({points[0], valueEnd(points, 0, grid.approximation), types[0], false});
      // 3.
      for (std::size_t m = 1; m < types.size() && m < points.size(); ++m) {
        const double end = valueEnd(points, m, grid.approximation);
        // Extending an arc recomputes its flag from its new length: with a total of 5, an arc from
        // 3 to 3.04 stays insignificant because 0.04 is not above 0.05.
        if (types[m] == types[m - 1]) {
          Arc& last = arcs.back();
          last.end = end;
          last.significant = last.end - last.start > kSignificantShare * total;
        } else {
          arcs.push_back({points[m], end, types[m], false});
        }
      }
    }
    // 4.
    offset += grid.duration;
    // 5. Piecewise linear: the boundary between two arcs lies midway between
    // the last point of the one and the first point of the other.
    if (grid.approximation == FactoryInput::APPROXIMATION_PIECEWISE_LINEAR) {
      // This runs over every arc built so far, including the arcs of earlier grids. Pairs already
      // joined have end equal to start, so their midpoint leaves them unchanged. For example, an
      // arc ending at 0.4 and the next one starting at 0.6 meet at 0.5.
      for (std::size_t k = 1; k < arcs.size(); ++k) {
        const double middle = 0.5 * (arcs[k - 1].end + arcs[k].start);
        arcs[k - 1].end = middle;
        arcs[k].start = middle;
      }
    }
  }
  return cleanArcs(arcs);
}

std::vector<Arc> cleanArcs(const std::vector<Arc>& arcs) {
  if (arcs.empty()) {
    return {};
  }
  // 1. Merge neighbours of equal type.
  std::vector<Arc> merged{arcs.front()};
  for (std::size_t k = 1; k < arcs.size(); ++k) {
    if (arcs[k].type == arcs[k - 1].type) {
      merged.back().end = arcs[k].end;
      // Any merge marks the arc significant, whatever its length.
      merged.back().significant = true;
    } else {
      merged.push_back(arcs[k]);
    }
  }
  // 2. Absorb an insignificant free arc between two others into the arc
  // before it.
  std::vector<Arc> cleaned{merged.front()};
  // The first and last merged arcs are never tested. A middle arc is dropped only when it is both
  // free and insignificant, and its span then goes to the last kept arc.
  for (std::size_t k = 1; k + 1 < merged.size(); ++k) {
    if (merged[k].significant || merged[k].type != ARC_FREE) {
      cleaned.push_back(merged[k]);
    } else {
      cleaned.back().end = merged[k].end;
    }
  }
  // A single merged arc is already cleaned.front(), so pushing it again would duplicate it.
  if (merged.size() > 1) {
    cleaned.push_back(merged.back());
  }
  return cleaned;
}

ControlArcs alignArcBoundaries(ControlArcs arcs) {
  // The set drops only exactly equal times; near-equal times stay separate, and hasBoundaryAt then
  // skips the ones a control already has within tolerance.
  std::set<double> boundaries;
  for (const auto& entry : arcs) {
    for (std::size_t k = 1; k < entry.second.size(); ++k) {
      boundaries.insert(entry.second[k].start);
    }
  }
  for (auto& entry : arcs) {
    std::vector<Arc>& controlArcs = entry.second;
    if (controlArcs.empty()) {
      continue;
    }
    for (double t : boundaries) {
      if (hasBoundaryAt(controlArcs, t)) {
        continue;
      }
      // The arc that contains t: the one before the first arc after the
      // first that starts after t (the last arc when none does).
      std::size_t l = 1;
      // Finds the first arc from index 1 on that starts after t, and splits the arc before it. For
      // arcs [0,2], [2,5], [5,8] and t = 3 the search stops at l = 2, so [2,5] becomes [2,3] and
      // [3,5]. When no arc starts after t, the last arc is split.
      while (l < controlArcs.size() && !(controlArcs[l].start > t)) {
        ++l;
      }
      // The tail copy keeps the type and significance of the arc it was cut from.
      Arc tail = controlArcs[l - 1];
      controlArcs[l - 1].end = t;
      tail.start = t;
      controlArcs.insert(controlArcs.begin() + static_cast<std::ptrdiff_t>(l), tail);
    }
  }
  return arcs;
}

StageStructure buildStructureMap(const ControlArcs& arcs) {
  StageStructure structure;
  for (const auto& entry : arcs) {
    if (entry.second.empty()) {
      continue;
    }
    std::vector<int>& types = structure[entry.first];
    for (const Arc& arc : entry.second) {
      // Splits made by alignment produce repeated types, so only changes are recorded: U, U, F
      // gives U, F.
      if (types.empty() || types.back() != arc.type) {
        types.push_back(arc.type);
      }
    }
  }
  return structure;
}

std::vector<FactoryInput::ParameterInput> rebuildControlGrids(
    const ControlArcs& arcs, const std::vector<FactoryInput::ParameterInput>& controls) {
  // 1.
  std::vector<FactoryInput::ParameterInput> result = controls;
  // 2. The previous profile of every control, sampled.
  std::map<int, Profile> samples;
  for (const FactoryInput::ParameterInput& control : controls) {
    if (control.type == FactoryInput::PARAMETER_CONTROL ||
        control.type == FactoryInput::PARAMETER_CONTINUOUS_CONTROL) {
      // Only control types are sampled. Any other esoIndex gets an empty profile from
      // samples[esoIndex] below, and fillFreeArcGrid turns that into zero values.
      samples[control.esoIndex] =
          sampleProfile(kProfileSamples, collectProfilePoints(control.grids));
    }
  }
  // 3. One grid per arc.
  for (const auto& entry : arcs) {
    const std::vector<Arc>& controlArcs = entry.second;
    const int esoIndex = static_cast<int>(entry.first);
    // When an esoIndex appears more than once, the last control with it is the one rebuilt.
    const int index = findControlIndex(result, esoIndex);
    if (index < 0 || controlArcs.empty()) {
      continue;
    }
    FactoryInput::ParameterInput& control = result[static_cast<std::size_t>(index)];
    // Individual bounds hold on their time spans; arcs with free durations
    // can carry only bounds that hold everywhere.
    const std::optional<grid_bounds::BoundPair> bounds = grid_bounds::uniformBounds(control);
    // In that case the control keeps its old grids.
    if (!bounds) {
      continue;
    }
    const bool individualBounds =
        std::any_of(control.grids.begin(), control.grids.end(), grid_bounds::hasIndividualBounds);
    // Every grid takes the settings of the first one.
    const FactoryInput::ParameterizationGridInput first =
        control.grids.empty() ? FactoryInput::ParameterizationGridInput{} : control.grids.front();
    control.grids.assign(controlArcs.size(), first);
    const Profile& profile = samples[esoIndex];
    // offset is the sum of the durations of the arcs before this one, and gives the stage-time
    // start of a free arc.
    double offset = 0.0;
    for (std::size_t j = 0; j < controlArcs.size(); ++j) {
      const Arc& arc = controlArcs[j];
      FactoryInput::ParameterizationGridInput& grid = control.grids[j];
      grid.duration = arc.end - arc.start;
      grid.hasFreeDuration = true;
      if (isBoundArc(arc.type)) {
        grid.approximation = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
        grid.isFixed = true;
        // A piecewise-constant grid needs one point more than it has values, hence the single
        // value on {0, 1}.
        grid.values = {arc.type == ARC_UPPER_BOUND ? control.upperBound : control.lowerBound};
        grid.timePoints = {0.0, 1.0};
        grid.pcresolution = 2;
        // Zero adaptation steps keep a bound arc from being refined.
        grid.adaptation.maxAdaptSteps = 0;
        grid.adaptation.wavelet.approximation = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
        grid.adaptation.wavelet.minRefinementLevel = 1;
        grid.adaptation.switching.approximation = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
      } else {
        fillFreeArcGrid(profile, offset, grid);
      }
      // One pair per value of the new grid, or none as before.
      grid.lowerBounds.assign(individualBounds ? grid.values.size() : 0, bounds->first);
      grid.upperBounds.assign(individualBounds ? grid.values.size() : 0, bounds->second);
      offset += grid.duration;
    }
  }
  return result;
}

int findControlIndex(const std::vector<FactoryInput::ParameterInput>& controls, int esoIndex) {
  // The search runs backwards so that the last match wins.
  for (std::size_t k = controls.size(); k > 0; --k) {
    if (controls[k - 1].esoIndex == esoIndex) {
      return static_cast<int>(k - 1);
    }
  }
  return -1;
}

Profile collectProfilePoints(const std::vector<FactoryInput::ParameterizationGridInput>& grids) {
  Profile profile;
  double offset = 0.0;
  for (const FactoryInput::ParameterizationGridInput& grid : grids) {
    // Points are paired with values. A piecewise-constant grid also adds its end point: timePoints
    // {0, 0.5, 1}, values {a, b} and duration 2 give times 0, 1, 2 with values a, b, b.
    const std::size_t count = std::min(grid.values.size(), grid.timePoints.size());
    for (std::size_t k = 0; k < count; ++k) {
      profile.times.push_back(grid.timePoints[k] * grid.duration + offset);
      profile.values.push_back(grid.values[k]);
    }
    if (!grid.values.empty() && grid.timePoints.size() > grid.values.size()) {
      profile.times.push_back(grid.timePoints.back() * grid.duration + offset);
      profile.values.push_back(grid.values.back());
    }
    offset += grid.duration;
  }
  return profile;
}

Profile sampleProfile(int n, const Profile& profile) {
  Profile samples;
  // Writing the test as !(T > 0) also rejects a NaN end time.
  if (profile.times.empty() || n < 1 || !(profile.times.back() > 0.0)) {
    return samples;
  }
  const double T = profile.times.back();
  // Times k/n followed by 1.0 make n + 1 samples: n = 4 gives 0, 0.25, 0.5, 0.75, 1. They are
  // scaled back by T after interpolation.
  for (int k = 0; k < n; ++k) {
    samples.times.push_back(static_cast<double>(k) / n);
  }
  samples.times.push_back(1.0);
  std::vector<double> normalised;
  normalised.reserve(profile.times.size());
  for (double t : profile.times) {
    normalised.push_back(t / T);
  }
  constexpr int kLinear = 2;
  samples.values =
      interpolateOnGrid(normalised.data(), profile.values.data(),
                        static_cast<int>(normalised.size()), samples.times.data(),
                        static_cast<int>(samples.times.size()), kLinear);
  for (double& t : samples.times) {
    t *= T;
  }
  return samples;
}

std::vector<double> scaleGridTimes(const std::vector<double>& timePoints, double duration,
                                   double offset) {
  std::vector<double> scaled;
  scaled.reserve(timePoints.size());
  for (double t : timePoints) {
    scaled.push_back(t * duration + offset);
  }
  return scaled;
}

void fillFreeArcGrid(const Profile& samples, double offset,
                     FactoryInput::ParameterizationGridInput& grid) {
  grid.approximation = FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
  grid.timePoints = {0.0, 0.5, 1.0};
  grid.values.clear();
  for (double point : grid.timePoints) {
    const double t = point * grid.duration + offset;
    // The first sample not before t; the last one past the end.
    auto sample = std::lower_bound(samples.times.begin(), samples.times.end(),
                                   t - kDefaultTolerance);
    // Without samples every point gets 0.0.
    if (samples.values.empty()) {
      grid.values.push_back(0.0);
    } else if (sample == samples.times.end()) {
      grid.values.push_back(samples.values.back());
    } else {
      grid.values.push_back(
          samples.values[static_cast<std::size_t>(std::distance(samples.times.begin(), sample))]);
    }
  }
  grid.pcresolution = 2;
  grid.isFixed = false;
  grid.adaptation.wavelet.minRefinementLevel = 1;
  grid.adaptation.wavelet.approximation = FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
  grid.adaptation.switching.approximation = FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
  grid.adaptation.switching.includeTol = 0.01;
}

} // namespace structure_detection
