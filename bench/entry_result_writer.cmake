quarvel_benchmark(entry_result_writer_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/entry_result_writer.cpp LIBS orvex::entry)
