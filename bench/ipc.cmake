quarvel_benchmark(ipc_round_trip_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/ipc_round_trip.cpp LIBS orvex::ipc)
target_compile_definitions(ipc_round_trip_bench PRIVATE QUARVEL_PROGRAM_DIR="${QUARVEL_PROGRAM_DIR}")
add_dependencies(ipc_round_trip_bench OrvexInversion)
