quarvel_benchmark(appraisal_uncertainty_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/appraisal_uncertainty.cpp
                  LIBS orvex::inversion)
quarvel_benchmark(appraisal_job_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/appraisal_job.cpp LIBS orvex::inversion)
