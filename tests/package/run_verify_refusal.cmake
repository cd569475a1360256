# VERIFY must fail the build on an invalid image, whatever the packer said:
# runs the image step with a packer that writes a broken image and exits 0,
# and checks that the step fails with glimbrel-inspect's verdict and takes
# the earlier image away.
#   cmake -DSTEP=... -DFAKE_GLIMBREL=... -DINSPECT=... -DWORK=... -P run_verify_refusal.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(output "${WORK}/app.img")
file(WRITE "${output}" "an image from an earlier build")
file(WRITE "${WORK}/payload.bin" "payload")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DGLIMBREL=${FAKE_GLIMBREL}" "-DINSPECT=${INSPECT}"
        "-DPAYLOAD=${WORK}/payload.bin" -DLOAD_ADDRESS=0x8000000 "-DWORK_DIR=${WORK}/step" "-DOUTPUT=${output}"
        -P "${STEP}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status STREQUAL "0")
    message(FATAL_ERROR "the step accepted a broken image:\n${out}")
endif()
if(NOT out MATCHES "glimbrel-inspect refused" OR NOT out MATCHES "verdict: invalid")
    message(FATAL_ERROR "the step failed without glimbrel-inspect's verdict:\n${out}")
endif()
if(EXISTS "${output}")
    message(FATAL_ERROR "the refused step left ${output} behind")
endif()
