/*
 * Checks the fixed properties of the parameter types and what is derived from them. A code leads
 * to one shared ParameterTypeInfo, whose count_rule combined with a layer count gives the number
 * of values, while the flags of an InputModel select the active codes and their order. Lookups
 * need no prior setup, may start on several threads at once, and throw for an unknown code.
 */
#include "engine/input/parameter_types.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/input/input_model.h"

namespace inversion {
namespace {

TEST(ParameterTypes, FixedProperties) {
  const struct {
    std::int32_t code;
    const char* name;
    const char* description;
    const char* unit;
    // Rule 0 gives a single value whatever the layer count, 1 gives one per layer, and 2 gives one
    // fewer than the layers.
    std::int32_t count_rule;
    bool log_scaled;
    std::optional<double> aux;
  } table[] = {
      {Res, "Res", "Resistivity", "[Ohm m]", 1, true, std::nullopt},
      {Thk, "Thk", "Layer thickness", "[m]", 2, true, std::nullopt},
      {IP_Cha, "IP_Cha", "IP_Cha, Cole-Cole model", "[V/V]", 1, false, 0.01},
      {IP_Tau, "IP_Tau", "IP_Tau, Cole-Cole model", "[s]", 1, true, 0.03},
      {IP_Pow, "IP_Pow", "IP_Pow, Cole-Cole model", "[Unitless]", 1, false, 0.01},
      {TxHeight, "TxHeight", "Tx height", "[m]", 0, true, 0.03},
      {RxTxDist, "RxTxDist", "Rx-Tx distance", "[m]", 0, true, 0.03},
  };
  for (const auto& row : table) {
    const ParameterTypeInfo& info = GetParameterTypeInfo(row.code);
    EXPECT_EQ(info.type, row.code);
    EXPECT_EQ(ParameterTypeName(row.code), row.name);
    EXPECT_EQ(info.description, row.description);
    EXPECT_EQ(info.unit, row.unit);
    EXPECT_EQ(info.count_rule, row.count_rule);
    EXPECT_EQ(info.log_scaled, row.log_scaled);
    // The flag and the optional value must agree: a row without aux expects a false flag and an
    // empty value.
    EXPECT_EQ(info.aux_flag, row.aux.has_value());
    EXPECT_EQ(info.aux_value, row.aux);
  }
  EXPECT_EQ(ParameterTypeName(TxHeight).size(), 8u);
}

TEST(ParameterTypes, UnknownCodeRaisesAndLeavesTheMapIntact) {
  // Valid codes run from 0 to 6, so these two lie just outside either end.
  for (const auto& [code, message] : {std::pair{7, "Unknown ParameterType: 7"}, {-1, "Unknown ParameterType: -1"}}) {
    try {
      (void)GetParameterTypeInfo(code);
      ADD_FAILURE() << code;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(GetParameterTypeInfo(Res).description, "Resistivity");
}

TEST(ParameterTypes, ConcurrentFirstLookupsSeeOneMap) {
  std::vector<const ParameterTypeInfo*> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // Each thread writes only its own slot, so no lock is needed. Codes repeat every seven
    // threads, so threads 0, 7 and 14 race for the same entry.
    threads.emplace_back([&seen, t] { seen[t] = &GetParameterTypeInfo(static_cast<std::int32_t>(t % 7)); });
  }
  for (auto& th : threads) th.join();
  // Addresses are compared, not contents: a map built twice or an entry copied per call would fail
  // here.
  for (std::size_t t = 0; t < seen.size(); ++t) EXPECT_EQ(seen[t], &GetParameterTypeInfo(t % 7));
}

TEST(ParameterTypes, ValueCountPerPosition) {
  const struct {
    std::int32_t layers;
    std::int32_t res, thk, ip, geometry;
  } table[] = {{0, 0, 0, 0, 1}, {1, 1, 0, 1, 1}, {2, 2, 1, 2, 1}, {30, 30, 29, 30, 1}, {-3, 0, 0, 0, 1}};
  // Counts never go negative: with rule 2, one layer gives 0 and so do zero layers, and -3 layers
  // count as none.
  for (const auto& row : table) {
    EXPECT_EQ(ParameterValueCount(GetParameterTypeInfo(Res), row.layers), row.res) << row.layers;
    EXPECT_EQ(ParameterValueCount(GetParameterTypeInfo(Thk), row.layers), row.thk) << row.layers;
    for (std::int32_t ip : {IP_Cha, IP_Tau, IP_Pow}) {
      EXPECT_EQ(ParameterValueCount(GetParameterTypeInfo(ip), row.layers), row.ip);
    }
    for (std::int32_t geo : {TxHeight, RxTxDist}) {
      EXPECT_EQ(ParameterValueCount(GetParameterTypeInfo(geo), row.layers), row.geometry);
    }
  }
  ParameterTypeInfo odd;
  // A rule outside 0 to 2 yields no values instead of an error.
  odd.count_rule = 5;
  EXPECT_EQ(ParameterValueCount(odd, 10), 0);
}

TEST(ParameterTypes, ActiveTypesInFixedOrder) {
  const struct {
    bool smooth, ip, txheight, rxtx;
    // Order matters in this comparison. Code 0 is always first, 1 follows unless the model is
    // smooth, the geometry codes 6 and 5 come next, and the IP codes 2, 3, 4 close the list.
    std::vector<std::int32_t> expected;
  } table[] = {
      {true, false, false, false, {0}},
      {false, false, false, false, {0, 1}},
      {false, true, true, true, {0, 1, 6, 5, 2, 3, 4}},
      {true, true, false, false, {0, 2, 3, 4}},
      {true, false, true, true, {0, 6, 5}},
  };
  for (const auto& row : table) {
    InputModel model;
    model.Smooth_model = row.smooth;
    model.IP_model = row.ip;
    model.TxHeight_inv = row.txheight;
    model.RxTxDist_inv = row.rxtx;
    EXPECT_EQ(ActiveParameterTypes(model), row.expected);
  }
}

}  // namespace
}  // namespace inversion
