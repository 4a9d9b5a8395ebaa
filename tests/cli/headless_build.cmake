# The program for servers without a desktop: configured with Qt out of reach,
# built, then asked for a scan and for the desktop it does not have.
# Arguments: SOURCE_DIR, BUILD_DIR, and LAUNCHER (a compiler launcher, may be empty).

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(code "${code}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

set(launch "")
if(LAUNCHER)
  set(launch -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G Ninja -DCMAKE_BUILD_TYPE=Debug
  -DOSTREL_DESKTOP=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF ${launch})
if(NOT code EQUAL 0)
  message(FATAL_ERROR "configuring without Qt failed:\n${out}\n${err}")
endif()
run(build ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ostrel)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "building ostrel without Qt failed:\n${out}\n${err}")
endif()
set(exe ${BUILD_DIR}/ostrel)

set(tree ${BUILD_DIR}/scan-me)
file(REMOVE_RECURSE ${tree})
file(MAKE_DIRECTORY ${tree}/sub)
file(WRITE ${tree}/a "12345")
file(WRITE ${tree}/sub/b "1234567890")
run(scan ${exe} -scan ${tree} -json -quiet)
if(NOT code EQUAL 0 OR NOT out MATCHES "\"files\": 2,\n" OR NOT out MATCHES "\"logical_bytes\": 15,\n")
  message(FATAL_ERROR "ostrel -scan gave ${code}:\n${out}\n${err}")
endif()

# Without -scan, one line of refusal and no window.
run(desktop ${exe} ${tree})
if(NOT code EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL "the desktop application is not part of this build; use -scan <folder>\n")
  message(FATAL_ERROR "ostrel without -scan gave ${code}:\n${out}\n${err}")
endif()
message(STATUS "headless ostrel scans and refuses the desktop")
