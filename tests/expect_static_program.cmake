# Fails when a program asks for the dynamic loader: a program linked static
# has no PT_INTERP segment. Invoked by CTest with -DREADELF and -DPROGRAM.
execute_process(COMMAND "${READELF}" --program-headers --wide "${PROGRAM}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE headers
    ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${PROGRAM}: ${errors}")
endif()
if(headers MATCHES "INTERP")
    message(FATAL_ERROR "${PROGRAM} is linked dynamically: it names a program interpreter")
endif()
