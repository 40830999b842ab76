# Configures the release build the signed-release tests publish from: the
# project's own sources in the release configuration (no fault injection,
# no sanitizers, no tests), with the test keys made at build time
# (primary and backup, KEYS_DIR/*.pub) built in, and a loopback manifest
# host (the discard port), so that the publisher's tool takes the bundle and
# a run without ORVANTA_MANIFEST_HOST still contacts nothing off this machine.
# cmake -DSOURCE=<sources> -DBINARY=<folder> -DKEYS_DIR=<folder> -DJAVA_HOME=<jdk> -P ConfigureReleaseBuild.cmake
set(keys)
foreach(name primary backup)
  file(STRINGS "${KEYS_DIR}/${name}.pub" key LIMIT_COUNT 1)
  list(APPEND keys "${key}")
endforeach()
list(JOIN keys "," joined)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -DCMAKE_BUILD_TYPE=Release
          -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCHMARKS=OFF -DORVANTA_FAULT_INJECTION=OFF
          -DORVANTA_SANITIZE=OFF "-DORVANTA_MANIFEST_KEYS=${joined}" "-DORVANTA_JAVA_HOME=${JAVA_HOME}"
          -DORVANTA_MANIFEST_HOST=127.0.0.1:9
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The release build for the signed-release tests cannot be configured")
endif()
