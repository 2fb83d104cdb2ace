/*
 * Keeps one copy of the states and one of the adjoints per time point, in two maps keyed by that
 * time point. The three helpers serve both maps: store replaces a time point's vector, fetch
 * copies it out into a fresh array, and find hands back the stored vector itself without copying.
 */
#include "metadata/integrator/IntegrationObserver.hpp"

#include <algorithm>

namespace {

void store(std::map<int, std::vector<double>>& map, int timePoint,
           const utils::Array<double>& values) {
  // Overwrites the whole stored vector, so a shorter array leaves no old entries behind.
  map[timePoint].assign(values.data, values.data + values.size);
}

utils::Array<double> fetch(const std::map<int, std::vector<double>>& map, unsigned timePoint) {
  // The unsigned time point is cast to int to match the int keys that store writes.
  const auto found = map.find(static_cast<int>(timePoint));
  if (found == map.end())
    return utils::Array<double>(0);
  utils::Array<double> result(static_cast<unsigned>(found->second.size()));
  std::copy(found->second.begin(), found->second.end(), result.data);
  return result;
}

// Later stores overwrite the same vector in place, so a pointer returned here shows the newest
// values.
const std::vector<double>* find(const std::map<int, std::vector<double>>& map,
                                unsigned timePoint) {
  const auto found = map.find(static_cast<int>(timePoint));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

Observer::~Observer() = default;

void IntegrationObserver::storeStates(int timePoint, const utils::Array<double>& values) {
  store(states, timePoint, values);
}

utils::Array<double> IntegrationObserver::getStates(unsigned timePoint) {
  return fetch(states, timePoint);
}

void IntegrationObserver::storeAdjoints(int timePoint, const utils::Array<double>& values) {
  store(adjoints, timePoint, values);
}

utils::Array<double> IntegrationObserver::getAdjoints(unsigned timePoint) {
  return fetch(adjoints, timePoint);
}

const std::vector<double>* IntegrationObserver::findStates(unsigned timePoint) const {
  return find(states, timePoint);
}

const std::vector<double>* IntegrationObserver::findAdjoints(unsigned timePoint) const {
  return find(adjoints, timePoint);
}
