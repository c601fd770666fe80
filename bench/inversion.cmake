# The damped inversion: a 1-position GUI job and a 1000-position, 30-layer LCI profile, for both engine builds.
quarvel_isa_benchmark(inversion_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/inversion.cpp MODULE inversion)
