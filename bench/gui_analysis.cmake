# The GUI's whole "Analyze" run (forward run, noise model, start model, inversion) through the real launcher.
if(TARGET quarvel_app_functions)
  quarvel_benchmark(gui_analysis_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/gui_analysis.cpp LIBS quarvel_app_functions)
  target_compile_definitions(gui_analysis_bench PRIVATE QUARVEL_PROGRAM_DIR="${QUARVEL_PROGRAM_DIR}")
  add_dependencies(gui_analysis_bench OrvexInversion)
endif()
