# quenlo_add_gtest(<target> [NAME <name>] [SHARDS <n>] [FILTER <gtest filter>] [RESOURCE_LOCK <name>]
#                  [ENVIRONMENT <var=value>...])
#
# Registers a GoogleTest program with ctest as one entry per process, not one per test case: a
# process start costs more than most cases. SHARDS splits the program's cases into n entries by
# GoogleTest's own sharding, so that a long program runs on both cores; every case runs in exactly
# one shard. FILTER picks the cases (GoogleTest's filter syntax); RESOURCE_LOCK keeps the entry from
# running beside others that hold the same lock. The output shows only failures (brief mode), with
# their assertions.
function(quenlo_add_gtest target)
  cmake_parse_arguments(arg "" "NAME;SHARDS;TIMEOUT;FILTER;RESOURCE_LOCK" "ENVIRONMENT" ${ARGN})
  if(NOT arg_NAME)
    set(arg_NAME ${target})
  endif()
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(name ${arg_NAME})
    set(environment ${arg_ENVIRONMENT} GTEST_BRIEF=1)
    if(arg_FILTER)
      list(APPEND environment GTEST_FILTER=${arg_FILTER})
    endif()
    if(arg_SHARDS GREATER 1)
      string(APPEND name ".${shard}")
      list(APPEND environment GTEST_TOTAL_SHARDS=${arg_SHARDS} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${arg_TIMEOUT})
    if(arg_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${arg_RESOURCE_LOCK})
    endif()
  endforeach()
endfunction()
