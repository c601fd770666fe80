# FHT forward solver: a 30-layer model on the 70-sample grid, response only and with derivative columns,
# for both engine builds; and the deterministic exp.
quarvel_isa_benchmark(fht_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/fht_bench.cpp MODULE laplace)
