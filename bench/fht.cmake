# FHT forward solver: a 30-layer model on the 70-sample grid, response only and with derivative columns.
quarvel_benchmark(fht_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/fht_bench.cpp LIBS orvex::laplace)
