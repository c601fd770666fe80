// A GUI-like forward job (IteMax 0) through RunInversionLoop.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/inversion/inversion_loop.h"
#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion {
namespace {

using testing::GuiDataset;
using testing::GuiJob;
using testing::GuiSystem;

// Runs a low-moment and a high-moment dataset through RunInversionLoop as a pure forward
// calculation and reads the outcome from the job itself. The start model must come back unchanged
// as the only result model, with a final record of iteration 0. In both datasets dBdt_Fwr must
// hold one finite, positive value per gate, falling from gate to gate.
TEST(ForwardJob, GuiForwardJobFillsEveryGate) {
  const GuiSystem sys;
  // Empty data and deviation lists make GuiDataset fill in 999.0 and 0.03 for each gate.
  const nlohmann::json doc = GuiJob({80.0, 30.0, 150.0}, {70.0, 140.0}, false,
                                    {GuiDataset(sys, false, {}, {}), GuiDataset(sys, true, {}, {})});
  for (int ite_max : {0, -3}) {  // a negative IteMax is a forward run too
    EngineSettings settings = testing::QuarvelSettings();
    settings.IteMax = ite_max;
    InversionJob job(settings, ReadInputModel(doc), nullptr, {});
    RunInversionLoop(job);
    ASSERT_EQ(job.results.models.size(), 1u);
    ASSERT_TRUE(job.results.final_record.has_value());
    EXPECT_EQ(job.results.final_record->Iteration, 0);
    EXPECT_EQ(job.results.models[0].res, (std::vector<double>{80.0, 30.0, 150.0}));
    const std::vector<DatasetRecord>& ds = job.input.Model_position[0].DataSet;
    ASSERT_EQ(ds.size(), 2u);
    for (size_t j = 0; j < ds.size(); ++j) {
      ASSERT_EQ(ds[j].dBdt_Fwr.size(), ds[j].Time_Open.size()) << j;
      for (size_t g = 0; g < ds[j].dBdt_Fwr.size(); ++g) {
        EXPECT_TRUE(std::isfinite(ds[j].dBdt_Fwr[g]) && ds[j].dBdt_Fwr[g] > 0.0) << j << " " << g;
        if (g > 0) {
          EXPECT_LT(ds[j].dBdt_Fwr[g], ds[j].dBdt_Fwr[g - 1]) << j << " " << g;  // a decaying transient
        }
      }
    }
  }
}

}  // namespace
}  // namespace inversion
