// The reports of a result (the result text of channel 4, the column list and
// the trajectory table of channels 9 and 10, the optimization overview of
// channel 0) of records of every shape (DocumentSamples.hpp) against their
// golden texts, byte for byte: the texts as the formatters wrote them when
// each nested formatter held a copy of its record and its own text, kept so
// that the formatters that write into one text hold to them.
#include <gtest/gtest.h>

#include <string>

#include "DocumentSamples.hpp"
#include "DocumentTestSupport.hpp"
#include "records/OptimizationOverviewFormatter.hpp"
#include "records/TrajectoryFormatters.hpp"
#include "records/UserOutputFormatter.hpp"

namespace {

using document_test::golden;

// The report of every sample under a line with its label, as the golden
// file holds them.
template <class Formatter>
std::string reportsOf() {
  std::string text;
  for (const auto& [label, output] : document_samples::reportSamples()) {
    Formatter formatter(output);
    text += "==== " + label + "\n" + formatter.toString();
  }
  return text;
}

TEST(ReportSamples, ResultTextIsTheGoldenText) {
  EXPECT_EQ(reportsOf<UserOutputFormatter>(), golden("result_text_samples.txt"));
}

TEST(ReportSamples, ColumnListIsTheGoldenText) {
  EXPECT_EQ(reportsOf<StateNamesFormatter>(), golden("column_list_samples.txt"));
}

TEST(ReportSamples, TrajectoryTableIsTheGoldenText) {
  EXPECT_EQ(reportsOf<FinalStatesFormatter>(), golden("trajectory_table_samples.txt"));
}

TEST(ReportSamples, OptimizationOverviewIsTheGoldenText) {
  EXPECT_EQ(reportsOf<OptimizationOverviewFormatter>(),
            golden("optimization_overview_samples.txt"));
}

}  // namespace
