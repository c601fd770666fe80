quarvel_benchmark(sparse_solver_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/sparse_solver.cpp LIBS orvex::inversion)
