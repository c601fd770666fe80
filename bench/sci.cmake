# Spatially constrained inversion: the triangulation of 10^6 points, the SCI set-up, and SCI beside LCI on
# 1000 and 10 000 positions with 30 layers.
quarvel_benchmark(sci_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/sci.cpp LIBS orvex::inversion)
