# Runs one fuzzer for a bounded time: it reads the committed corpus and writes
# what it discovers to a scratch folder, never into the source tree. A crash input is kept
# in WORK/findings for the developer to add to the corpus. No single block
# may be larger than 64 MiB: every input is far smaller, and every limit the
# targets configure too.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/findings)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64
          -print_final_stats=1 -artifact_prefix=${WORK}/findings/
          ${WORK}/corpus ${CORPUS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (${rc}); findings in ${WORK}/findings")
endif()
