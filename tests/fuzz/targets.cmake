# The fuzz targets and what each links against, shared by the libFuzzer build
# (tests/fuzz) and the corpus replay of the ordinary test build
# (tests/reliability). A target is named after its source file and its seed
# corpus lives in corpus/<target>/.
set(LATCHECK_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LATCHECK_FUZZ_SEAL_TARGETS fuzz_expand fuzz_unseal fuzz_roundtrip)
set(LATCHECK_FUZZ_CHECK_TARGETS fuzz_scan fuzz_requirements fuzz_command_line fuzz_line_reader)
set(LATCHECK_FUZZ_TARGETS ${LATCHECK_FUZZ_SEAL_TARGETS} ${LATCHECK_FUZZ_CHECK_TARGETS})

# Adds the executable `executable` running fuzz target `target`, built with
# any further sources given (a driver of its own; none for libFuzzer's).
function(latcheck_add_fuzz_executable executable target)
  add_executable(${executable}
    ${LATCHECK_FUZZ_DIR}/${target}.cpp ${LATCHECK_FUZZ_DIR}/fuzz_support.cpp ${ARGN})
  if(target IN_LIST LATCHECK_FUZZ_CHECK_TARGETS)
    target_link_libraries(${executable} PRIVATE latcheck_run)
  endif()
  target_link_libraries(${executable} PRIVATE latcheck_seal latcheck_platform latcheck_test_seams
                                              latcheck_options latcheck_no_exceptions)
endfunction()
