# Fails when a CPU-specific CRC object defines a weak symbol. An inline
# function or template instance the compiler emitted out of line there (as a
# debug build does) can also be emitted by other objects, compiled for other
# instruction sets, and the linker keeps one copy for the whole program: an
# AVX2-compiled copy could then run on a CPU without AVX2.
#
#   cmake -DNM=<nm> -P expect_no_weak_symbols.cmake -- <object>...
#
# nm marks a defined weak symbol W or V, or w or v where the format has no
# separate weak object type, and GCC's unique globals (one-definition data of
# inline functions and templates) u. --defined-only leaves out references,
# including weak ones, which resolve to whatever defines them. PE/COFF has no
# weak type for these: there a copy the linker may discard shows as the
# symbol of a COMDAT section named after it, .text$<symbol> for code and
# .data$ or .bss$ for data. .rdata$ is left out: GCC puts its own read-only
# data there (.rdata$zzz, the compiler's version string), and the ELF builds
# check the same sources.

if(NOT NM OR NOT EXISTS "${NM}")
    message("nm not found: the weak-symbol check is skipped")
    return()
endif()

set(objects "")
set(after_separator FALSE)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last_argument})
    if(after_separator)
        list(APPEND objects "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(after_separator TRUE)
    endif()
endforeach()
if(NOT objects)
    message(FATAL_ERROR "no object files given")
endif()

set(found "")
foreach(object IN LISTS objects)
    execute_process(COMMAND "${NM}" --defined-only "${object}"
        OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}: ${errors}")
    endif()
    string(REPLACE ";" "\\;" symbols "${symbols}")
    string(REPLACE "\n" ";" lines "${symbols}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-fA-F]+ [WwVvu] " OR line MATCHES " \\.(text|data|bss)\\$[^ ]*$")
            string(APPEND found "\n  ${object}: ${line}")
        endif()
    endforeach()
endforeach()

if(found)
    message(FATAL_ERROR "weak or COMDAT symbols in CPU-specific objects:${found}")
endif()
list(LENGTH objects count)
message("no weak symbols in ${count} CPU-specific objects")
