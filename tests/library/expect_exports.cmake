# Fails unless the shared library exports exactly the functions the public
# header declares (GLIMBREL_API ... glimbrel_name(...)).
# -DTOOL=nm or objdump -DFORMAT=elf|pe -DLIBRARY=... -DHEADER=...
file(STRINGS "${HEADER}" declarations REGEX "^GLIMBREL_API ")
set(declared "")
foreach(line IN LISTS declarations)
    if(line MATCHES "(glimbrel_[a-z0-9_]+)\\(")
        list(APPEND declared "${CMAKE_MATCH_1}")
    endif()
endforeach()

if(FORMAT STREQUAL "pe")
    # objdump -p lists the export table's names as "[ordinal] name".
    execute_process(COMMAND "${TOOL}" -p "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    set(entry_regex "^[ \t]*\\[[ 0-9]+\\] ([^ \t]+)$")
else()
    # nm -D: the dynamic symbols defined here; the version node (type A) is
    # a name of the symbol versioning, not a symbol.
    execute_process(COMMAND "${TOOL}" -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    set(entry_regex "^[0-9a-fA-F]* *[^A ] ([^ @]+)(@.*)?$")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
    if(line MATCHES "${entry_regex}")
        list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
endforeach()

list(SORT declared)
list(SORT exported)
if(NOT declared STREQUAL exported)
    set(missing ${declared})
    list(REMOVE_ITEM missing ${exported})
    set(extra ${exported})
    list(REMOVE_ITEM extra ${declared})
    message(FATAL_ERROR "the export list differs from the header's functions\n"
        "declared, not exported: ${missing}\nexported, not declared: ${extra}")
endif()
list(LENGTH exported count)
message("${count} functions exported, as declared")
