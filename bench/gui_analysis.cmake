# The GUI's whole "Analyze" (forward run, noise model, start model, inversion) through the real launcher: the
# analysis without drawing, each engine run alone, and the click in the window to the drawn result.
if(TARGET quarvel_window)
  quarvel_benchmark(gui_analysis_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/gui_analysis.cpp LIBS quarvel_window)
  target_compile_definitions(gui_analysis_bench PRIVATE QUARVEL_PROGRAM_DIR="${QUARVEL_PROGRAM_DIR}")
  add_dependencies(gui_analysis_bench OrvexInversion)
endif()
