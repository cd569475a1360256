# Build step of libglimbrel.a on ELF platforms: links every object of the
# library into one (ld -r) and makes each of its global definitions local
# but the glimbrel_ calls. Weak definitions (the inline functions and
# templates of C++ that every object may carry, each in its group) stay as
# they are: the linker keeps one copy of a group for the whole program, so
# a local name for one would be left pointing into a discarded copy. The
# exception is a weak or unique name that is a plain identifier (neither
# mangled, _Z..., nor the runtime's own, __gxx_... and DW.ref...): a C++
# inline variable of the engines' (Clang makes it weak, GCC unique), which ld -r
# has already reduced to one copy and which a C program may well name. Made
# local when weak; objcopy cannot localize a unique name, so one left is an
# error here, naming it (the variable must be constexpr without inline).
# -DLINKER=... -DOBJCOPY=... -DNM=... -DARCHIVE=... -DOUTPUT=...

# The lines nm lists for the names the object defines.
function(_defined_symbols object result)
    execute_process(COMMAND "${NM}" --defined-only "${object}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${LINKER}" -r -o "${OUTPUT}" --whole-archive "${ARCHIVE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${LINKER} -r failed on ${ARCHIVE}")
endif()
_defined_symbols("${OUTPUT}" lines)
set(names "")
foreach(line IN LISTS lines)
    # Upper case is global; W and V weak, u unique, and U undefined.
    set(name "")
    if(line MATCHES "^[0-9a-fA-F]* [A-TX-Z] (.+)$")
        set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[0-9a-fA-F]* [VW] ([A-Za-z][A-Za-z0-9_]*)$")
        set(name "${CMAKE_MATCH_1}")
    endif()
    if(NOT name STREQUAL "" AND NOT name MATCHES "^glimbrel_")
        string(APPEND names "${name}\n")
    endif()
endforeach()
file(WRITE "${OUTPUT}.localize" "${names}")
execute_process(COMMAND "${OBJCOPY}" "--localize-symbols=${OUTPUT}.localize" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJCOPY} --localize-symbols failed on ${OUTPUT}")
endif()
_defined_symbols("${OUTPUT}" lines)
set(left "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* [A-Zu] ([A-Za-z][A-Za-z0-9_]*)$")
        set(name "${CMAKE_MATCH_1}")
        if(NOT name MATCHES "^glimbrel_")
            list(APPEND left "${name}")
        endif()
    endif()
endforeach()
if(left)
    list(JOIN left ", " left)
    message(FATAL_ERROR "libglimbrel.a would leave these names global: ${left} (an inline variable? make it "
        "constexpr without inline)")
endif()
