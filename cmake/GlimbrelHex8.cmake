# How the CMake package writes an address: as 0x and eight upper-case
# hexadecimal digits, in the properties glimbrel_add_boot_image() sets and
# in the messages of the build steps. Included by GlimbrelBootImage.cmake
# and by the step scripts run with `cmake -P`, so that a call's properties
# and its build's messages give one address alike.

# <value> (a number CMake's math() reads) into <result> as 0x and eight
# upper-case hexadecimal digits.
function(_glimbrel_hex8 value result)
    math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 2 -1 digits)
    string(TOUPPER "${digits}" digits)
    string(LENGTH "${digits}" length)
    if(length LESS 8)
        math(EXPR missing "8 - ${length}")
        string(REPEAT "0" ${missing} zeros)
        set(digits "${zeros}${digits}")
    endif()
    set(${result} "0x${digits}" PARENT_SCOPE)
endfunction()
