# Runs one fuzzer a bounded amount: it reads the committed corpus and writes
# what it discovers to a scratch folder, never into the source tree. A crash
# input is kept in WORK/findings for the developer to add to the corpus. By
# default the run is a fixed number of executions from a fixed seed, so that
# a commit passes or fails the same way on every machine and a failure
# replays exactly; with SECONDS set it is a campaign of that many seconds from
# a random seed. No single block may be larger than 64 MiB: every input is
# far smaller, and every limit the targets configure too.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/findings)
if(SECONDS)
  set(bound -max_total_time=${SECONDS} -seed=0)
else()
  set(bound -runs=${RUNS} -seed=${SEED})
endif()
execute_process(
  COMMAND ${FUZZER} ${bound} -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64
          -print_final_stats=1 -artifact_prefix=${WORK}/findings/
          ${WORK}/corpus ${CORPUS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
  ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
# One line of figures: the seed and the executions, which the same commit
# repeats on every machine.
get_filename_component(name ${FUZZER} NAME)
string(REGEX MATCH "INFO: Seed: ([0-9]+)" seen "${out}")
set(seed ${CMAKE_MATCH_1})
string(REGEX MATCH "stat::number_of_executed_units: ([0-9]+)" seen "${out}")
message("fuzz: ${name} seed ${seed} executions ${CMAKE_MATCH_1}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (${rc}); findings in ${WORK}/findings")
endif()
