# Fails unless a program is a static position-independent executable: no
# PT_INTERP segment (nothing for the dynamic loader to do) and ELF type DYN
# (its address is randomised). Invoked by CTest with -DREADELF and -DPROGRAM.
execute_process(COMMAND "${READELF}" --file-header --program-headers --wide "${PROGRAM}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE headers
    ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${PROGRAM}: ${errors}")
endif()
if(headers MATCHES "INTERP")
    message(FATAL_ERROR "${PROGRAM} is linked dynamically: it names a program interpreter")
endif()
if(NOT headers MATCHES "Type:[ ]+DYN")
    message(FATAL_ERROR "${PROGRAM} is not position-independent, so its address is not randomised")
endif()
