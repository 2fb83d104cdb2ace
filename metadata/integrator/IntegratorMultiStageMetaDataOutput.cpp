// The stage outputs of a chain: each stage's own record with its sensitivity
// tables rewritten for the whole chain. Columns carry global sensitivity
// indices; a parameter that earlier stages also have gets the earlier
// stages' columns in front of its own; a control or initial value of an
// earlier stage that a stage does not parameterize is carried into that
// stage's lists with the cross-stage columns; the duration record gets
// columns for the durations of all earlier stages. The cross-stage values
// come from the chain's own time-point records.
//
// Parameters of several stages are the same parameter when they are of the
// same kind (a control or time-invariant parameter, or an initial value) and
// name the same variable: by its name, since each stage's model numbers its
// variables its own way (the index of a control in one model may be that of
// another control, or of a state, in the next).

#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/GenericEso.hpp"

namespace {

constexpr int kDurationEsoIndex = -2;

// The key under which the parameters of one variable meet across stages:
// the records of `parameters` (controls and time-invariant parameters) and
// those of `initialValues` apart.
std::string recordKey(bool initialValue, const std::string& name) {
  return (initialValue ? "I:" : "P:") + name;
}

// The durations' key; no variable name is empty.
const std::string kDurationKey = "D:";

// The key of a stage's sensitivity parameter, named in the stage's model.
std::string parameterKey(const Parameter& parameter, GenericEso& model) {
  const int esoIndex = parameter.getEsoIndex();
  if (esoIndex == kDurationEsoIndex)
    return kDurationKey;
  const bool initialValue = dynamic_cast<const InitialValueParameter*>(&parameter) != nullptr;
  return recordKey(initialValue, model.getVariableName(esoIndex));
}

// The first record of `records` with sensitivity tables, or nullptr. A
// parameter without sensitivities (sensType NO) has none: its record lends a
// carried parameter no rows.
const TevoOutput::ParameterOutput* firstWithSensitivities(
    const std::vector<TevoOutput::ParameterOutput>* records) {
  if (records == nullptr)
    return nullptr;
  for (const TevoOutput::ParameterOutput& record : *records) {
    const bool hasTables = std::any_of(
        record.grids.begin(), record.grids.end(),
        [](const TevoOutput::ParameterGridOutput& g) { return !g.firstSensitivities.empty(); });
    if (hasTables)
      return &record;
  }
  return nullptr;
}

// Appends to a stage's own `list` each record of `carried` whose name none
// of its own records has.
void appendCarried(std::vector<TevoOutput::ParameterOutput>& list,
                   const std::vector<TevoOutput::ParameterOutput>& carried) {
  const std::size_t own = list.size();
  for (const TevoOutput::ParameterOutput& record : carried) {
    const auto ownEnd = list.begin() + static_cast<std::ptrdiff_t>(own);
    const bool present = std::any_of(
        list.begin(), ownEnd,
        [&](const TevoOutput::ParameterOutput& mine) { return mine.name == record.name; });
    if (!present)
      list.push_back(record);
  }
}

}  // namespace

// The global sensitivity indices of the chain's parameters by key (kind and
// variable name), gathered once per output: asked per record and per stage,
// a walk over the earlier stages' parameter lists made the output cubic in
// the number of stages.
class IntegratorMultiStageMetaData::GlobalSensitivityIndices {
 public:
  explicit GlobalSensitivityIndices(IntegratorMultiStageMetaData& chain) {
    for (unsigned s = 0; s < chain.stages.size(); ++s) {
      const int offset = static_cast<int>(chain.offsetOf(s));
      GenericEso& model = *chain.stages[s]->getGenericEso();
      for (const auto& p : chain.stages[s]->getSensitivityParameterList()) {
        Entries& entries = byKey[parameterKey(*p, model)];
        entries.stages.push_back(s);
        entries.indices.push_back(offset + p->getSensitivityIndex());
      }
    }
  }

  // For the stages 0 .. stageCount - 1 in order, the global index of every
  // sensitivity parameter under `key`, in list order.
  std::vector<int> before(const std::string& key, unsigned stageCount) const {
    const auto found = byKey.find(key);
    if (found == byKey.end())
      return {};
    const std::size_t count = found->second.countBefore(stageCount);
    return {found->second.indices.begin(),
            found->second.indices.begin() + static_cast<std::ptrdiff_t>(count)};
  }

  // The number of them.
  std::size_t countBefore(const std::string& key, unsigned stageCount) const {
    const auto found = byKey.find(key);
    return found == byKey.end() ? 0 : found->second.countBefore(stageCount);
  }

 private:
  struct Entries {
    std::vector<unsigned> stages;  // ascending
    std::vector<int> indices;

    std::size_t countBefore(unsigned stageCount) const {
      return static_cast<std::size_t>(
          std::lower_bound(stages.begin(), stages.end(), stageCount) - stages.begin());
    }
  };
  std::unordered_map<std::string, Entries> byKey;
};

std::vector<TevoOutput::StageOutput> IntegratorMultiStageMetaData::getStageOutputs() {
  const unsigned d = static_cast<unsigned>(stages.size());
  const GlobalSensitivityIndices indices(*this);
  std::vector<TevoOutput::StageOutput> R(d);
  // Each stage's own record, made once: a stage's record also serves the
  // stage before it (the layout of the records carried into it).
  std::optional<TevoOutput::StageOutput> next;
  for (unsigned i = 0; i < d; ++i) {
    // 1.
    TevoOutput::StageOutput S =
        next ? std::move(*next) : std::move(stages[i]->getStageOutputs().front());
    next.reset();
    if (i + 1 < d)
      next = std::move(stages[i + 1]->getStageOutputs().front());
    const std::vector<TevoOutput::ParameterOutput>* nextParameters =
        next ? &next->integrator.parameters : nullptr;
    // 2. Records carried from the stage before, where the stage has none of
    // the same name: a record of its own (one held without sensitivities
    // too) takes the earlier columns in step 4.
    appendCarried(S.integrator.parameters, R[i].integrator.parameters);
    appendCarried(S.integrator.initialValues, R[i].integrator.initialValues);
    // 3.-5.
    TevoOutput::StageOutput T = i + 1 < d ? R[i + 1] : R[i];
    mergeParameterOutputList(S.integrator.parameters, T.integrator.parameters, i, false, indices,
                             nextParameters);
    mergeParameterOutputList(S.integrator.initialValues, T.integrator.initialValues, i, true,
                             indices, nextParameters);
    if (i + 1 < d)
      R[i + 1] = std::move(T);
    R[i] = std::move(S);
    // 6.
    for (auto& record : R[i].integrator.durations)
      mergeEarlierStageSensitivities(record, {}, i);
    // 7. Columns for the durations of the earlier stages.
    const std::vector<int> D = indices.before(kDurationKey, i);
    if (D.empty() || R[i].integrator.durations.empty() ||
        R[i].integrator.durations.front().grids.empty())
      continue;
    std::vector<TevoOutput::FirstSensitivityOutput> B =
        buildParameterOutputWithSensitivities(timePointData[i], stages[i]->getGenericEso(), D);
    TevoOutput::ParameterGridOutput& grid = R[i].integrator.durations.front().grids.front();
    const std::vector<TevoOutput::FirstSensitivityOutput>& F = grid.firstSensitivities;
    if (B.size() == F.size()) {
      for (std::size_t k = 0; k < B.size(); ++k) {
        const int m = static_cast<int>(B[k].mapParamsCols.size());
        for (const auto& column : F[k].mapParamsCols)
          B[k].mapParamsCols[column.first + m] = column.second;
        for (std::size_t r = 0; r < B[k].values.size() && r < F[k].values.size(); ++r)
          B[k].values[r].insert(B[k].values[r].end(), F[k].values[r].begin(), F[k].values[r].end());
      }
    }
    grid.firstSensitivities = std::move(B);
  }
  return R;
}

void IntegratorMultiStageMetaData::mergeParameterOutputList(
    std::vector<TevoOutput::ParameterOutput>& list,
    std::vector<TevoOutput::ParameterOutput>& carried, unsigned stage, bool initialValues,
    const GlobalSensitivityIndices& indices,
    const std::vector<TevoOutput::ParameterOutput>* nextParameters) {
  const bool hasNext = stage + 1 < stages.size();
  for (auto& record : list) {
    const std::string key = recordKey(initialValues, record.name);
    // 1. Columns of the same variable's parameters in earlier stages.
    mergeEarlierStageSensitivities(record, indices.before(key, stage), stage);
    // 2. A variable that the next stage does not parameterize is carried
    // into it.
    if (!hasNext)
      continue;
    const std::size_t upToThis = indices.countBefore(key, stage + 1);
    const std::size_t upToNext = indices.countBefore(key, stage + 2);
    if (upToThis == 0 || upToThis != upToNext)
      continue;
    TevoOutput::ParameterOutput copy = record;
    if (!record.grids.empty() && !record.grids.back().values.empty())
      copy.value = record.grids.back().values.back();
    copy.grids.clear();
    if (const TevoOutput::ParameterOutput* rows = firstWithSensitivities(nextParameters)) {
      // The rows (recorded variables) of the next stage's first parameter
      // with sensitivities.
      for (const auto& nextGrid : rows->grids) {
        TevoOutput::ParameterGridOutput grid;
        grid.firstSensitivities = nextGrid.firstSensitivities;
        for (auto& table : grid.firstSensitivities) {
          table.mapParamsCols.clear();
          for (auto& row : table.values)
            row.clear();
        }
        copy.grids.push_back(std::move(grid));
      }
    } else {
      // A next stage without a control (no parameter of its own, INITIAL
      // ones only, or only parameters without sensitivities) records its
      // cross-stage sensitivities all the same: one grid with the tables of
      // its recorded time points, the rows of what it records and no column
      // yet, from the chain's records of that stage, which the merge of its
      // pass fills from.
      TevoOutput::ParameterGridOutput grid;
      grid.firstSensitivities = buildParameterOutputWithSensitivities(
          timePointData[stage + 1], stages[stage + 1]->getGenericEso(), {});
      copy.grids.push_back(std::move(grid));
    }
    carried.push_back(std::move(copy));
  }
}

void IntegratorMultiStageMetaData::mergeEarlierStageSensitivities(
    TevoOutput::ParameterOutput& record, const std::vector<int>& earlier, unsigned stage) {
  if (stage == 0)
    return;
  const std::vector<TevoOutput::FirstSensitivityOutput> W = buildParameterOutputWithSensitivities(
      timePointData[stage], stages[stage]->getGenericEso(), earlier);
  const int offset = static_cast<int>(offsetOf(stage));
  for (auto& grid : record.grids) {
    // A grid without tables is one of a parameter held without
    // sensitivities in a stage that records none of its own: what the stage
    // records still moves with the earlier stages' parameters of the name,
    // and the chain's records hold exactly those columns.
    if (grid.firstSensitivities.empty() && !earlier.empty()) {
      grid.firstSensitivities = W;
      continue;
    }
    for (std::size_t q = 0; q < grid.firstSensitivities.size(); ++q) {
      TevoOutput::FirstSensitivityOutput& f = grid.firstSensitivities[q];
      const std::map<int, int> own = f.mapParamsCols;
      int m = 0;
      // The chain's records and the stage's cover the same time points in a
      // consistent integration; a table without a counterpart gets no
      // earlier columns.
      if (!earlier.empty() && q < W.size()) {
        const TevoOutput::FirstSensitivityOutput& w = W[q];
        for (const auto& row : f.mapConstrRows) {
          const auto match = w.mapConstrRows.find(row.first);
          if (match == w.mapConstrRows.end())
            break;
          const std::size_t target = static_cast<std::size_t>(row.second);
          const std::size_t source = static_cast<std::size_t>(match->second);
          if (target < f.values.size() && source < w.values.size())
            f.values[target].insert(f.values[target].begin(), w.values[source].begin(),
                                    w.values[source].end());
        }
        f.mapParamsCols = w.mapParamsCols;
        m = w.values.empty() ? 0 : static_cast<int>(w.values.front().size());
      }
      for (const auto& column : own)
        f.mapParamsCols[column.first + m] = column.second + offset;
    }
  }
}
