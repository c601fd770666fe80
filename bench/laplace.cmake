# Laplace-domain solver beside the FHT solver: a 30-layer model on the 70-sample grid, response only and with
# conductivity columns.
quarvel_benchmark(laplace_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/laplace_bench.cpp LIBS orvex::laplace)
