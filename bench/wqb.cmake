# Data-file reader: reading a 100 MB file of stacked-gate records, and merging 10^5 receiver with 10^5
# transmitter records.
quarvel_benchmark(wqb_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/wqb_bench.cpp LIBS wqb_test_writer)
