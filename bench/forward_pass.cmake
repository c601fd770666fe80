# Forward pass with derivatives: one GUI-like position (30 layers, LM and HM datasets) and 1000 positions,
# for both engine builds.
quarvel_isa_benchmark(forward_pass_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/forward_pass.cpp MODULE inversion)
