# Fails unless a program is linked static: no PT_INTERP segment (nothing for
# the dynamic loader to do), and where the C library allows it (-DPIE=ON)
# ELF type DYN, a position-independent program whose address is
# randomised. Invoked by CTest with -DREADELF, -DPROGRAM and -DPIE.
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
if(PIE AND NOT headers MATCHES "Type:[ ]+DYN")
    message(FATAL_ERROR "${PROGRAM} is not position-independent, so its address is not randomised")
endif()
